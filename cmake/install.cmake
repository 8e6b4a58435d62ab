# Installation of the programs of programs.txt and their manual pages, and the Debian package that cpack makes.
include(GNUInstallDirs)

# Installing (and so cpack) takes the programs as built; it does not rebuild the whole tree first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(PACKAGE_NAME dormivue-gl-displays)
set(PACKAGE_MAINTAINER "Dormivue maintainers <maintainers@dormivue.invalid>")

# The documents a Debian package must carry, made at build time in build/package-docs:
# changelog.gz from NEWS.md, the machine-readable copyright file from LICENSE, and the
# manual pages compressed with gzip -9n.
find_program(GZIP_PROGRAM gzip)
if(NOT GZIP_PROGRAM)
  message(FATAL_ERROR "gzip is needed to compress the manual pages and the changelog")
endif()
set(PACKAGE_DOCS ${CMAKE_BINARY_DIR}/package-docs)
file(MAKE_DIRECTORY ${PACKAGE_DOCS})
set(PACKAGE_DOC_FILES ${PACKAGE_DOCS}/changelog.gz ${PACKAGE_DOCS}/copyright)
set(PACKAGE_MAN_PAGES "")
set(MAN_SOURCES "")
foreach(name IN LISTS PROGRAMS)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/man/${name}.1)
    message(FATAL_ERROR "programs.txt names ${name}, which has no manual page man/${name}.1")
  endif()
  list(APPEND PACKAGE_MAN_PAGES ${PACKAGE_DOCS}/${name}.1.gz)
  list(APPEND MAN_SOURCES ${CMAKE_SOURCE_DIR}/man/${name}.1)
endforeach()
list(TRANSFORM PROGRAMS APPEND .1 OUTPUT_VARIABLE MAN_PAGE_NAMES)
string(REPLACE ";" "," MAN_PAGE_NAMES "${MAN_PAGE_NAMES}")
add_custom_command(
  OUTPUT ${PACKAGE_DOC_FILES} ${PACKAGE_MAN_PAGES}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT_DIR=${PACKAGE_DOCS}
          -DPACKAGE=${PACKAGE_NAME} -DVERSION=${PROJECT_VERSION}
          -DMAINTAINER=${PACKAGE_MAINTAINER} -DGZIP=${GZIP_PROGRAM}
          -DMAN_PAGES=${MAN_PAGE_NAMES} -P ${CMAKE_SOURCE_DIR}/cmake/debian-docs.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/NEWS.md ${CMAKE_SOURCE_DIR}/LICENSE ${MAN_SOURCES}
          ${CMAKE_SOURCE_DIR}/cmake/debian-docs.cmake
  COMMENT "Package documents: changelog.gz, copyright, compressed manual pages"
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${PACKAGE_DOC_FILES} ${PACKAGE_MAN_PAGES})

# The programs are built with Debian's usual flags, as a Debian package build takes them from
# dpkg-buildflags (package dpkg-dev), with every hardening feature on: stack protector,
# fortified functions, read-only relocations and immediate binding. The build type keeps its
# optimisation and debug levels, and the file names in the debug information stay whole (the
# package's programs are stripped). The sanitizer build, which makes no package, and a build
# without optimisation, in which no function is fortified, go without.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS AND NOT SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g|ffile-prefix-map=.*)$")
    set(DEBIAN_${kind} ${flags})
  endforeach()
  foreach(target kalimo lwo ${PROGRAMS})
    target_compile_options(${target} PRIVATE ${DEBIAN_CPPFLAGS} ${DEBIAN_CXXFLAGS})
  endforeach()
  foreach(name IN LISTS PROGRAMS)
    target_compile_options(${name}_scene PRIVATE ${DEBIAN_CPPFLAGS} ${DEBIAN_CXXFLAGS})
    target_link_options(${name} PRIVATE ${DEBIAN_LDFLAGS})
  endforeach()
endif()

install(TARGETS ${PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PACKAGE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PACKAGE_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PACKAGE_NAME})

# `cpack` in the build directory writes dormivue-gl-displays_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Dormivue")
set(CPACK_PACKAGE_CONTACT ${PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "OpenGL screen-saver displays: a running engine and growing pipes")
# Lines of the long description stay within 80 columns with the space the control file adds.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "engine animates a running four-cylinder engine; pipes grows a system of\n"
    "pipes through a three-dimensional grid. Each draws in a window of its own,\n"
    "on the root window, or in a window that a screen saver or locker hands it\n"
    "with -window-id.")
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
