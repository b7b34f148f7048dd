# Robustness: the same bits on many threads at once, in every build, under Wine too. The fuzz
# target, the sanitizer and valgrind runs live in fuzz/ and scripts/stages/.
find_package(Threads REQUIRED)
add_executable(test_concurrency ${CMAKE_CURRENT_LIST_DIR}/test_concurrency.cpp)
target_link_libraries(test_concurrency PRIVATE Quorvel::Quorvel GTest::gtest_main Threads::Threads quorvel_warnings)
gtest_discover_tests(test_concurrency DISCOVERY_MODE PRE_TEST)
