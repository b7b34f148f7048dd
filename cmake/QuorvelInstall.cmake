# Versioning and installation: the library, its header, a CMake package (Quorvel::Quorvel) and a
# pkg-config file, all in GNUInstallDirs places. The version comes from the project() line only.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  # A version resource, so that Explorer and installers see the version. It adds no export.
  enable_language(RC)
  foreach(QUORVEL_RC_NAME Quorvel QuorvelStream)
    if(QUORVEL_RC_NAME STREQUAL "Quorvel")
      set(QUORVEL_RC_DESCRIPTION "Quorvel two-pole low-pass filter")
    else()
      set(QUORVEL_RC_DESCRIPTION "Quorvel two-pole low-pass filter, live series")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/src/Quorvel.rc.in ${PROJECT_BINARY_DIR}/${QUORVEL_RC_NAME}.rc @ONLY)
    target_sources(${QUORVEL_RC_NAME} PRIVATE ${PROJECT_BINARY_DIR}/${QUORVEL_RC_NAME}.rc)
  endforeach()
else()
  # libQuorvel.so -> libQuorvel.so.1 -> libQuorvel.so.1.0.0; the SONAME changes with the major
  # version. The stream library's likewise.
  set_target_properties(Quorvel QuorvelStream PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# Components as the Debian packages split them: what programs load (runtime, and stream for the
# stream library, which has a package of its own) and what builds them (development).
foreach(target Quorvel QuorvelStream)
  if(target STREQUAL "Quorvel")
    set(component runtime)
  else()
    set(component stream)
  endif()
  install(TARGETS ${target} EXPORT QuorvelTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component} NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/include/Quorvel.h ${PROJECT_SOURCE_DIR}/include/QuorvelStream.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
if(WIN32)
  # For hosts whose linker makes its own import library from the export list.
  install(FILES ${PROJECT_SOURCE_DIR}/src/Quorvel.def ${PROJECT_SOURCE_DIR}/src/QuorvelStream.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT development)
endif()

set(QUORVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel)
install(EXPORT QuorvelTargets NAMESPACE Quorvel:: DESTINATION ${QUORVEL_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorvelConfig.cmake
  INSTALL_DESTINATION ${QUORVEL_CMAKE_DIR})
# 1.x hosts keep working with any later 1.y: the one function's contract does not change within a major.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvelConfig.cmake ${PROJECT_BINARY_DIR}/QuorvelConfigVersion.cmake
  DESTINATION ${QUORVEL_CMAKE_DIR} COMPONENT development)

# The .pc file finds its prefix from its own place, so an unpacked archive works anywhere. Installed
# for /usr (the Debian packages), it names the system's folders as they are, as the system's other
# .pc files do, rather than a path that climbs out of the multiarch folder.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QUORVEL_PC_PREFIX /usr)
else()
  file(RELATIVE_PATH quorvel_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" quorvel_pc_to_prefix "${quorvel_pc_to_prefix}")
  set(QUORVEL_PC_PREFIX "\${pcfiledir}/${quorvel_pc_to_prefix}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvel.pc.in ${PROJECT_BINARY_DIR}/quorvel.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvel-stream.pc.in ${PROJECT_BINARY_DIR}/quorvel-stream.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvel.pc ${PROJECT_BINARY_DIR}/quorvel-stream.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# The header's version macros are the one copy of the version outside the project() line (a
# header that hosts include from the source tree cannot be generated); a bump that misses them
# stops here.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/Quorvel.h quorvel_header_version
  REGEX "^#define QUORVEL_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
set(quorvel_header_expected
  "#define QUORVEL_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}"
  "#define QUORVEL_VERSION_MINOR ${PROJECT_VERSION_MINOR}"
  "#define QUORVEL_VERSION_PATCH ${PROJECT_VERSION_PATCH}"
  "#define QUORVEL_VERSION_STRING \"${PROJECT_VERSION}\"")
if(NOT quorvel_header_version STREQUAL quorvel_header_expected)
  string(REPLACE ";" "\n  " found "${quorvel_header_version}")
  message(FATAL_ERROR "include/Quorvel.h's version macros do not say ${PROJECT_VERSION}:\n  ${found}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/QuorvelPackaging.cmake)
