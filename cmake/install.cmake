# Installs the application bundle as <prefix>/Applications/Kelvarion.app, the
# `kelvarion` command in <prefix>/bin, the desktop entry, the icon and the polkit action.

include(${CMAKE_CURRENT_LIST_DIR}/polkit.cmake)

set(KELVARION_INSTALL_BUNDLE Applications/Kelvarion.app)

foreach(program Kelvarion KelvarionLauncher KelvarionPreview)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${KELVARION_INSTALL_BUNDLE}/Contents/MacOS)
  endif()
endforeach()
install(DIRECTORY ${KELVARION_RESOURCES_DIR} DESTINATION ${KELVARION_INSTALL_BUNDLE}/Contents
  USE_SOURCE_PERMISSIONS)

# The command is a relative link to the main program, which hands over to the launcher
# by itself; the link keeps working under any prefix and in a staging root.
file(CREATE_LINK ../${KELVARION_INSTALL_BUNDLE}/Contents/MacOS/Kelvarion
  ${CMAKE_BINARY_DIR}/kelvarion SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/kelvarion DESTINATION bin)

install(FILES ${CMAKE_SOURCE_DIR}/resources/images/kelvarion.png
  DESTINATION share/icons/hicolor/256x256/apps OPTIONAL)

# The desktop entry and the polkit action name installed paths, so they are made when
# installing, with the prefix of that install (cmake --install --prefix may change it).
install(CODE "
  set(KELVARION_DESKTOP_SOURCES \"${CMAKE_SOURCE_DIR}/resources/desktop\")
  set(KELVARION_DESKTOP_BUILD \"${CMAKE_BINARY_DIR}/desktop\")
  set(KELVARION_INSTALL_BUNDLE \"${KELVARION_INSTALL_BUNDLE}\")
  set(KELVARION_POLKIT_ACTIONS_DIR \"${KELVARION_POLKIT_ACTIONS_DIR}\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_desktop_files.cmake)
