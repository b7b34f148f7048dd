// The pool's promises to its callers, in the process: each task of a wave runs exactly once, a
// wave ends before the next begins, a task's exception reaches the caller, and the destructor
// joins. Under ThreadSanitizer (the tsan preset) these runs also check the pool's synchronization.
#include "pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvel_cli {
namespace {

// Pools smaller and larger than their waves, down to one thread and a wave of one task, up to
// the largest wave start() takes.
TEST(Pool, EveryTaskOfAWaveRunsOnce) {
  for (const std::size_t threads : {1U, 2U, 3U, 8U}) {
    Pool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (const std::size_t count :
         {std::size_t{1}, threads, threads + 1, std::size_t{1000}, std::size_t{65535}}) {
      std::vector<std::atomic<int>> runs(count);
      pool.start(count, [&](std::size_t i) { runs[i].fetch_add(1, std::memory_order_relaxed); });
      pool.wait();
      std::size_t wrong = 0;
      for (const std::atomic<int> &run : runs) wrong += run.load() != 1 ? 1 : 0;
      EXPECT_EQ(wrong, 0U) << threads << " threads, " << count << " tasks";
    }
  }
}

// Many short waves back to back, of changing sizes, as the reader and writer give them: a thread
// still leaving one wave must take no task of the next, nor run a task of the last after wait()
// has returned, and no task may be lost or repeated.
TEST(Pool, WavesRunInOrder) {
  constexpr int kWaves = 3000;
  constexpr std::size_t kMost = 12;
  Pool pool(4);
  std::atomic<int> current{-1};
  std::atomic<int> out_of_wave{0};
  for (int wave = 0; wave < kWaves; ++wave) {
    const std::size_t count = 1 + static_cast<std::size_t>(wave) % kMost;
    std::vector<std::atomic<int>> runs(kMost);
    current.store(wave);
    pool.start(count, [&, wave](std::size_t i) {
      if (current.load() != wave || i >= count) {
        out_of_wave.fetch_add(1);
        return;
      }
      // Uneven tasks, so that threads finish a wave at different times.
      if (i % 3 == 0) std::this_thread::yield();
      runs[i].fetch_add(1);
    });
    pool.wait();
    current.store(-1);
    for (std::size_t i = 0; i < kMost; ++i) {
      ASSERT_EQ(runs[i].load(), i < count ? 1 : 0) << "wave " << wave << ", task " << i;
    }
  }
  EXPECT_EQ(out_of_wave.load(), 0);
}

// The exception comes out of wait(), once the wave's other tasks have run; the first of two is the
// one thrown, and the pool goes on to serve the next wave without it.
TEST(Pool, ExceptionInATaskReachesTheCaller) {
  Pool pool(4);
  std::atomic<int> ran{0};
  pool.start(64, [&](std::size_t i) {
    ran.fetch_add(1);
    if (i == 17 || i == 40) throw std::runtime_error("task failed");
  });
  try {
    pool.wait();
    ADD_FAILURE() << "wait() returned";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "task failed");
  }
  EXPECT_EQ(ran.load(), 64);

  ran.store(0);
  pool.start(8, [&](std::size_t) { ran.fetch_add(1); });
  EXPECT_NO_THROW(pool.wait());
  EXPECT_EQ(ran.load(), 8);

  // wait_unwinding() waits as wait() does and keeps the failure to itself.
  pool.start(8, [&](std::size_t i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ran.fetch_add(1);
    if (i == 3) throw std::runtime_error("dropped");
  });
  pool.wait_unwinding();
  EXPECT_EQ(ran.load(), 16);
  pool.start(1, [](std::size_t) {});
  EXPECT_NO_THROW(pool.wait());
}

// The destructor joins its threads: a task that has begun has finished when it returns, and none
// begins after.
TEST(Pool, ShutdownJoins) {
  std::atomic<int> begun{0};
  std::atomic<int> finished{0};
  {
    Pool pool(3);
    pool.start(6, [&](std::size_t) {
      begun.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished.fetch_add(1);
    });
    while (begun.load() == 0) std::this_thread::yield();
  }
  const int at_shutdown = begun.load();
  EXPECT_GE(at_shutdown, 1);
  EXPECT_EQ(finished.load(), at_shutdown);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(begun.load(), at_shutdown);
}

}  // namespace
}  // namespace quorvel_cli
