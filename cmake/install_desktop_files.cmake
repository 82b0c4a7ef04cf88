# Runs at install time (see install.cmake): makes the desktop entry and the polkit
# action for this install's prefix and installs them.
set(KELVARION_COMMAND "${CMAKE_INSTALL_PREFIX}/bin/kelvarion")
# polkit compares exec.path with the path the launcher passes, which it reads from
# /proc/self/exe with every link resolved: resolve the prefix the same way (in a staging
# root the final place is not there to resolve).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if("$ENV{DESTDIR}" STREQUAL "")
  file(REAL_PATH "${prefix}" prefix)
endif()
set(KELVARION_MAIN_EXECUTABLE "${prefix}/${KELVARION_INSTALL_BUNDLE}/Contents/MacOS/Kelvarion")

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
