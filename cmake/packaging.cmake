# `cpack -G DEB` in the build tree makes a Debian package of the whole program, laid out
# as `cmake --install --prefix /usr` lays it: the bundle at
# /usr/lib/kelvarion/Applications/Kelvarion.app (the launcher refuses to start from a path
# without "Applications").

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvarion)
set(CPACK_PACKAGE_VENDOR Kelvarion)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Recovers photos, videos and other files from memory cards")
# One line of the package's description each (dpkg shows them as they are: under 80 columns).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Kelvarion reads a memory card or another removable drive sector by sector,"
  "without its file system, and carves a file at every sector that starts with"
  "a known file header. It previews the found pictures and moves the files you"
  "keep into a folder of your choice. The drive is opened read-only and never"
  "written. The package holds the window program and the command-line carver"
  "kelvarion-carve.")
set(CPACK_PACKAGE_CONTACT "Kelvarion developers <packages@kelvarion.com>" CACHE STRING
  "Maintainer named in the Debian package")
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.kelvarion.com)

# The install scripts compute the desktop entry's command and the polkit action's
# exec.path from the install prefix, and polkit reads actions from an absolute folder:
# staging through DESTDIR keeps the prefix /usr while cpack installs.
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

# The Debian revision is the one of the newest entry in packaging/changelog.Debian, which
# the package holds as its changelog; the package test checks that the entry is for this
# version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog.Debian)
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog.Debian newest LIMIT_COUNT 1)
if(newest MATCHES "^kelvarion \\([^)]+-([^-)]+)\\) ")
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_1})
else()
  message(FATAL_ERROR "packaging/changelog.Debian begins with no \"kelvarion (<version>-<revision>)\"")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the programs link come from dpkg-shlibdeps (package dpkg-dev). Added by
# hand what it cannot see: the programs Kelvarion runs (lsblk, pkexec, xdg-open) and Qt's
# image format plugins, which read the TIFF pictures of the preview. util-linux is an
# essential package, named only for the version lsblk needs: 2.37 brought its MOUNTPOINTS
# column.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "util-linux (>= 2.37), pkexec, xdg-utils, qt6-image-formats-plugins")
# xhost lets the elevated window into XWayland, xmessage is the launcher's last-resort alert,
# bash-completion loads the completion of kelvarion-carve.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "x11-xserver-utils, x11-utils, bash-completion")

include(CPack)
