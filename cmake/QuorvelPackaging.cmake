# Debian packages through CPack, after Debian's conventions for a shared library:
#   libquorvel1       (section libs)     the .so and its SONAME link; the name follows the SONAME
#   libquorvelstream1 (section libs)     the stream library's .so and SONAME link, named after it:
#                                        its SONAME may change without the core's
#   libquorvel-dev    (section libdevel) both link-time names, both headers (the stream header
#                                        includes the core's), the CMake package and both
#                                        pkg-config files; depends on exactly both of the above
#   quorvel           (section science)  the command-line host and its manual page; it loads the
#                                        library at run time, so it depends on exactly this
#                                        libquorvel1 too
# Configure with -DCMAKE_INSTALL_PREFIX=/usr, so that the library goes to the multiarch folder,
# then run cpack -G DEB in the build folder.
if(WIN32 OR NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(QUORVEL_DEB_MAINTAINER "The Quorvel authors <quorvel@packages.invalid>"
  CACHE STRING "The Maintainer field of the Debian packages")
set(quorvel_deb_version ${PROJECT_VERSION}-1)

# Each package's copyright file and changelog, as Debian policy asks; installed only by CPack
# (EXCLUDE_FROM_ALL), so archives and plain installs do not get them.
string(TIMESTAMP quorvel_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(quorvel_deb_components runtime stream development)
if(QUORVEL_BUILD_CLI)
  list(APPEND quorvel_deb_components cli)
endif()
foreach(component ${quorvel_deb_components})
  if(component STREQUAL "runtime")
    set(package libquorvel${PROJECT_VERSION_MAJOR})
  elseif(component STREQUAL "stream")
    set(package libquorvelstream${PROJECT_VERSION_MAJOR})
  elseif(component STREQUAL "development")
    set(package libquorvel-dev)
  else()
    set(package quorvel)
  endif()
  set(doc ${PROJECT_BINARY_DIR}/deb/${package})
  file(MAKE_DIRECTORY ${doc})
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE "\n\n" "\n.\n" licence_body "${licence}")
  string(REGEX REPLACE "\n([^\n])" "\n \\1" licence_body "${licence_body}")
  file(WRITE ${doc}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: Quorvel\n\n"
    "Files: *\nCopyright: 2026 The Quorvel authors\nLicense: Expat\n ${licence_body}\n")
  file(WRITE ${doc}/changelog.Debian
    "${package} (${quorvel_deb_version}) unstable; urgency=medium\n\n"
    "  * Quorvel ${PROJECT_VERSION}, packaged with CPack.\n\n"
    " -- ${QUORVEL_DEB_MAINTAINER}  ${quorvel_deb_date}\n")
  install(FILES ${doc}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(CODE "
    execute_process(COMMAND gzip -9nc \"${doc}/changelog.Debian\"
      OUTPUT_FILE \"${doc}/changelog.Debian.gz\" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"gzip of ${doc}/changelog.Debian failed\")
    endif()" COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${doc}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

if(QUORVEL_BUILD_CLI)
  set(man ${PROJECT_BINARY_DIR}/deb/quorvel.1.gz)
  install(CODE "
    execute_process(COMMAND gzip -9nc \"${PROJECT_SOURCE_DIR}/cli/quorvel.1\"
      OUTPUT_FILE \"${man}\" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"gzip of cli/quorvel.1 failed\")
    endif()" COMPONENT cli EXCLUDE_FROM_ALL)
  install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "The Quorvel authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVEL_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${quorvel_deb_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVEL_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquorvel${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Depends on the C library, as dpkg-shlibdeps finds; a shlibs file for packages that link it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache is refreshed through libc's trigger, as policy asks of a library package.
# CPack 3.25 also writes a postinst and a postrm that call ldconfig whenever a library goes to
# /usr/lib; redundant with the trigger and harmless (lintian's maintscript-calls-ldconfig).
file(WRITE ${PROJECT_BINARY_DIR}/deb/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "bit-exact two-pole low-pass filter (shared library)
Quorvel filters a binary32 series, such as a price series, with a two-pole
low-pass filter whose cut-off follows from a period. The results are the
same, bit for bit, on every platform and compiler.
.
This package holds the shared library.")

# As libquorvel1: the C library found by dpkg-shlibdeps, a shlibs file and libc's ldconfig trigger.
set(CPACK_DEBIAN_STREAM_PACKAGE_NAME libquorvelstream${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_STREAM_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_STREAM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_STREAM_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/triggers)
set(CPACK_DEBIAN_STREAM_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_STREAM_DESCRIPTION
  "bit-exact two-pole low-pass filter (stream shared library)
Quorvel filters a binary32 series, such as a price series, with a two-pole
low-pass filter whose cut-off follows from a period. The results are the
same, bit for bit, on every platform and compiler.
.
This package holds the stream library, which continues the filter over a
live series one value or one block at a time, with the same bits as one
call over the whole series, and saves its state as a portable image.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquorvel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libquorvel${PROJECT_VERSION_MAJOR} (= ${quorvel_deb_version}), libquorvelstream${PROJECT_VERSION_MAJOR} (= ${quorvel_deb_version})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "bit-exact two-pole low-pass filter (development files)
Quorvel filters a binary32 series, such as a price series, with a two-pole
low-pass filter whose cut-off follows from a period. The results are the
same, bit for bit, on every platform and compiler.
.
This package holds the headers, the link-time library names, the CMake
package (find_package(Quorvel), targets Quorvel::Quorvel and
Quorvel::QuorvelStream) and the pkg-config files (quorvel, quorvel-stream).")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME quorvel)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION science)
# The C and C++ runtimes as dpkg-shlibdeps finds them, and the library, which it loads by name.
set(CPACK_DEBIAN_CLI_PACKAGE_SHLIBDEPS ON)
# It loads the stream library for live input and --state, so both.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS
  "libquorvel${PROJECT_VERSION_MAJOR} (= ${quorvel_deb_version}), libquorvelstream${PROJECT_VERSION_MAJOR} (= ${quorvel_deb_version})")
set(CPACK_COMPONENT_CLI_DESCRIPTION
  "bit-exact two-pole low-pass filter (command-line host)
Quorvel filters a binary32 series, such as a price series, with a two-pole
low-pass filter whose cut-off follows from a period. The results are the
same, bit for bit, on every platform and compiler.
.
This package holds quorvel, which filters columns of a CSV price series and
prints each number as the shortest text that reads back as the same binary32.")

include(CPack)
