# Installs the application bundle as <prefix>/lib/kelvarion/Applications/Kelvarion.app, the
# `kelvarion` and `kelvarion-carve` commands in <prefix>/bin, the desktop entry, the
# AppStream metainfo, the icon, the polkit action, the man pages, the bash completion, and
# the copyright file and changelog in <prefix>/share/doc/kelvarion.

include(${CMAKE_CURRENT_LIST_DIR}/polkit.cmake)

# The bundle is the program's own, so it lies in the program's folder under lib/; the
# launcher starts only from a path that holds "Applications".
set(KELVARION_INSTALL_BUNDLE lib/kelvarion/Applications/Kelvarion.app)

set(KELVARION_INSTALLED_PROGRAMS KelvarionLauncher kelvarion-carve)
if(KELVARION_GUI)
  list(APPEND KELVARION_INSTALLED_PROGRAMS Kelvarion KelvarionPreview)
endif()
install(TARGETS ${KELVARION_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${KELVARION_INSTALL_BUNDLE}/Contents/MacOS)
install(DIRECTORY ${KELVARION_RESOURCES_DIR} DESTINATION ${KELVARION_INSTALL_BUNDLE}/Contents
  USE_SOURCE_PERMISSIONS)

# The commands are relative links into the bundle: the main program hands over to the
# launcher by itself, and both find the bundle's resources through the resolved link.
# The links keep working under any prefix and in a staging root.
file(CREATE_LINK ../${KELVARION_INSTALL_BUNDLE}/Contents/MacOS/Kelvarion
  ${CMAKE_BINARY_DIR}/kelvarion SYMBOLIC)
file(CREATE_LINK ../${KELVARION_INSTALL_BUNDLE}/Contents/MacOS/kelvarion-carve
  ${CMAKE_BINARY_DIR}/kelvarion-carve SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/kelvarion ${CMAKE_BINARY_DIR}/kelvarion-carve DESTINATION bin)

install(FILES ${CMAKE_SOURCE_DIR}/resources/images/kelvarion.png
  DESTINATION share/icons/hicolor/256x256/apps)
# The man pages and the changelog are installed compressed, as man and the Debian tools
# expect; -n keeps the name and time out of the header, so a rebuild gives the same bytes.
find_program(KELVARION_GZIP gzip REQUIRED)
set(compressed)
foreach(source docs/man/kelvarion.1 docs/man/kelvarion-carve.1 packaging/changelog.Debian)
  get_filename_component(name ${source} NAME)
  set(copy ${CMAKE_BINARY_DIR}/compressed/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${source} ${copy}
    COMMAND ${KELVARION_GZIP} -9nf ${copy}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND compressed ${copy}.gz)
endforeach()
add_custom_target(kelvarion_compressed_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_BINARY_DIR}/compressed/kelvarion.1.gz ${CMAKE_BINARY_DIR}/compressed/kelvarion-carve.1.gz
  DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/compressed/changelog.Debian.gz
  DESTINATION share/doc/kelvarion)
# bash-completion loads a command's completion on first use from this folder, by its name.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelvarion-carve.bash-completion
  DESTINATION share/bash-completion/completions RENAME kelvarion-carve)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/org.kelvarion.kelvarion.metainfo.xml DESTINATION share/metainfo)

# The desktop entry and the polkit action name installed paths, so they are made when
# installing, with the prefix of that install (cmake --install --prefix may change it).
install(CODE "
  set(KELVARION_DESKTOP_SOURCES \"${CMAKE_SOURCE_DIR}/resources/desktop\")
  set(KELVARION_DESKTOP_BUILD \"${CMAKE_BINARY_DIR}/desktop\")
  set(KELVARION_INSTALL_BUNDLE \"${KELVARION_INSTALL_BUNDLE}\")
  set(KELVARION_POLKIT_ACTIONS_DIR \"${KELVARION_POLKIT_ACTIONS_DIR}\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_desktop_files.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
