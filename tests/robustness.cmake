# Robustness: the same bits on many threads at once, in every build, under Wine too. The fuzz
# target, the sanitizer and valgrind runs live in fuzz/ and scripts/stages/.
find_package(Threads REQUIRED)
add_executable(test_concurrency ${CMAKE_CURRENT_LIST_DIR}/test_concurrency.cpp)
target_link_libraries(test_concurrency PRIVATE Quorvel::Quorvel GTest::gtest_main Threads::Threads quorvel_warnings)
quorvel_gtest(test_concurrency)

# The fuzz target's checks against the library as built, without libFuzzer: the committed seeds
# and inputs derived from them, in every preset, so the Windows DLL meets them under Wine too.
add_executable(fuzz_replay ${QUORVEL_SOURCE_DIR}/fuzz/fuzz_quorvel.cpp
  ${QUORVEL_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(fuzz_replay PRIVATE Quorvel::Quorvel quorvel_warnings quorvel_exact)
add_test(NAME fuzz.replay COMMAND fuzz_replay ${QUORVEL_SOURCE_DIR}/fuzz/corpus)
