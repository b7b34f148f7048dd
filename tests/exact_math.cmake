# exp_cr and cos_cr (src/exact_math.hpp) against committed reference values; no MPFR, so it
# runs in the cross build under Wine too. Included from tests/CMakeLists.txt.
add_executable(test_exact_math ${CMAKE_CURRENT_LIST_DIR}/test_exact_math.cpp)
target_include_directories(test_exact_math PRIVATE ${QUORVEL_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_exact_math PRIVATE GTest::gtest_main)
if(TARGET quorvel_warnings)
  target_link_libraries(test_exact_math PRIVATE quorvel_warnings)
endif()
# The header's error-free transformations need unfused binary64 operations (SSE2 on 32-bit x86).
if(TARGET quorvel_exact)
  target_link_libraries(test_exact_math PRIVATE quorvel_exact)
else()
  target_compile_options(test_exact_math PRIVATE -ffp-contract=off)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i.86)$")
    target_compile_options(test_exact_math PRIVATE -msse2 -mfpmath=sse)
  endif()
endif()
quorvel_gtest(test_exact_math)
