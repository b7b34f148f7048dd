# The installed package, used as a host would: install this build to a prefix, then build and run a
# separate consumer against it through CMake's find_package and through pkg-config.
include(GNUInstallDirs)
set(QUORVEL_PACKAGE_ROOT ${CMAKE_BINARY_DIR}/packaging)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(QUORVEL_PACKAGE_SYSTEM Windows)
else()
  set(QUORVEL_PACKAGE_SYSTEM Linux)
endif()
set(QUORVEL_PACKAGE_ARGS
  -DPREFIX=${QUORVEL_PACKAGE_ROOT}/prefix
  -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
  -DSYSTEM=${QUORVEL_PACKAGE_SYSTEM}
  -DGENERATOR=${CMAKE_GENERATOR}
  -DC_COMPILER=${CMAKE_C_COMPILER}
  -DOBJDUMP=${CMAKE_OBJDUMP}
  "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
  "-DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}")
set(QUORVEL_PACKAGE_SCRIPT ${QUORVEL_SOURCE_DIR}/tests/consumer/check.cmake)

add_test(NAME packaging.install
  COMMAND ${CMAKE_COMMAND} ${QUORVEL_PACKAGE_ARGS} -DSTEP=install -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -P ${QUORVEL_PACKAGE_SCRIPT})
set_tests_properties(packaging.install PROPERTIES FIXTURES_SETUP quorvel_installed)

foreach(step cmake pkgconfig version)
  add_test(NAME packaging.${step}
    COMMAND ${CMAKE_COMMAND} ${QUORVEL_PACKAGE_ARGS} -DSTEP=${step} -DWORK=${QUORVEL_PACKAGE_ROOT}/${step}
            -P ${QUORVEL_PACKAGE_SCRIPT})
  set_tests_properties(packaging.${step} PROPERTIES FIXTURES_REQUIRED quorvel_installed)
endforeach()
