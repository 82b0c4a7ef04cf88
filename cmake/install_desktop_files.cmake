# Runs at install time (see install.cmake): makes the desktop entry and the polkit
# action for this install's prefix and installs them.
set(KELVARION_COMMAND "${CMAKE_INSTALL_PREFIX}/bin/kelvarion")
set(KELVARION_MAIN_EXECUTABLE "${CMAKE_INSTALL_PREFIX}/${KELVARION_INSTALL_BUNDLE}/Contents/MacOS/Kelvarion")

configure_file(${KELVARION_DESKTOP_SOURCES}/kelvarion.desktop.in
  ${KELVARION_DESKTOP_BUILD}/kelvarion.desktop @ONLY)
configure_file(${KELVARION_DESKTOP_SOURCES}/org.kelvarion.recover.policy.in
  ${KELVARION_DESKTOP_BUILD}/org.kelvarion.recover.policy @ONLY)

file(INSTALL ${KELVARION_DESKTOP_BUILD}/kelvarion.desktop
  DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
# A relative actions folder (an install that polkit is not meant to see) lies in the prefix.
set(actions "${KELVARION_POLKIT_ACTIONS_DIR}")
if(NOT IS_ABSOLUTE "${actions}")
  set(actions "${CMAKE_INSTALL_PREFIX}/${actions}")
endif()
file(INSTALL ${KELVARION_DESKTOP_BUILD}/org.kelvarion.recover.policy DESTINATION "${actions}")
