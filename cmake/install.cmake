# Installation of the two programs and their manual pages, and the Debian package that cpack makes.
include(GNUInstallDirs)

# Installing (and so cpack) takes the programs as built; it does not rebuild the whole tree first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS engine pipes RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/engine.1 ${CMAKE_SOURCE_DIR}/man/pipes.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# `cpack` in the build directory writes dormivue-gl-displays_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dormivue-gl-displays)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Dormivue")
set(CPACK_PACKAGE_CONTACT "Dormivue maintainers <maintainers@dormivue.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Dormivue maintainers <maintainers@dormivue.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "OpenGL screen-saver displays: a running engine and growing pipes")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "engine animates a running four-cylinder engine; pipes grows a system of pipes\n"
    "through a three-dimensional grid. Each draws in a window of its own, on the root\n"
    "window, or in a window that a screen saver or locker hands it with -window-id.")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The shared-library dependencies come from dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Software GL for servers without a hardware driver, and the frame-rate overlay's fonts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri, xfonts-base")
include(CPack)
