# Install rules and the Debian package (cpack -G DEB in the program build).
#
# The program and what it finds beside itself live in one private folder,
# <libdir>/tarnex/: the windowing module libtarnex-ui.so (core/ui/ui-module.h
# maps it from the executable's own folder, which the kernel names through
# any link) and the two browser subprocess executables CEF starts from the
# program's path. <bindir>/tarnex is a relative link to it, so the tree can
# be installed under any prefix. The example bundle goes to
# <datadir>/tarnex/example/, and the desktop entry starts the program on it.
include(GNUInstallDirs)

set(TARNEX_INSTALL_PROGRAM_DIR "${CMAKE_INSTALL_LIBDIR}/tarnex")

install(TARGETS tarnex tarnex-helper tarnex-helper-renderer RUNTIME DESTINATION "${TARNEX_INSTALL_PROGRAM_DIR}")
install(TARGETS tarnex-ui LIBRARY DESTINATION "${TARNEX_INSTALL_PROGRAM_DIR}")

file(RELATIVE_PATH tarnex_link_target "/${CMAKE_INSTALL_BINDIR}" "/${TARNEX_INSTALL_PROGRAM_DIR}/tarnex")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/install")
file(CREATE_LINK "${tarnex_link_target}" "${CMAKE_BINARY_DIR}/install/tarnex" SYMBOLIC)
install(FILES "${CMAKE_BINARY_DIR}/install/tarnex" DESTINATION "${CMAKE_INSTALL_BINDIR}")

install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/bundle/" DESTINATION "${CMAKE_INSTALL_DATADIR}/tarnex/example")
install(FILES "${PROJECT_SOURCE_DIR}/examples/bundle/logo.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps"
        RENAME tarnex.png)

# The desktop entry names absolute paths, and the prefix is known only when
# the install runs (cpack installs under /usr whatever the build was
# configured with): it is written then.
install(CODE "
  set(TARNEX_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarnex\")
  set(TARNEX_EXAMPLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/tarnex/example\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/tarnex.desktop.in\" \"${CMAKE_BINARY_DIR}/install/tarnex.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/install/tarnex.desktop\")
")

# The package's dependencies are those of the libraries its files link
# (dpkg-shlibdeps, from dpkg-dev), the windowing module's GTK and WebKitGTK
# among them, and those the program maps itself, which dpkg-shlibdeps cannot
# see: JavaScriptCore for proxy scripts and Xlib for window lists. Stored
# passwords fall back to protected files without libsecret, opening files
# and addresses needs xdg-open, elevated runs pkexec.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnex)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop host for content-delivery applications")
set(CPACK_PACKAGE_DESCRIPTION
    "Opens an application bundle (an HTML/JavaScript skin, its configuration and workflows), shows the skin \
in windows through WebKitGTK and runs workflows that install, update, repair and remove content kept in \
piece-based repositories. Includes an example bundle.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tarnex developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjavascriptcoregtk-4.1-0, libx11-6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsecret-1-0, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkexec")
# The packaged programs go without their debug information (some 70 MB each
# in the program build, where it stays).
set(CPACK_STRIP_FILES ON)
include(CPack)
