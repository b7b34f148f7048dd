// Threads started once and given a wave of tasks at a time, which they run while the caller does
// the serial work beside them (reading, putting parts together, writing): on some systems (Wine
// among them) starting a thread costs as much as parsing a block.
#ifndef QUORVEL_CLI_POOL_HPP
#define QUORVEL_CLI_POOL_HPP

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel_cli {

class Pool {
 public:
  // One thread for each core, up to eight.
  explicit Pool(std::size_t size = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                           8));
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;
  // Joins the threads; tasks of a wave not waited for may be left unrun.
  ~Pool();

  std::size_t size() const { return size_; }

  // Starts task(0) to task(count - 1) and returns; wait() returns when they are done. One wave at
  // a time: start() follows wait(), and count is at most 65535.
  void start(std::size_t count, std::function<void(std::size_t)> task);

  // Returns when the wave's tasks are done. If any of them threw, the first exception is thrown
  // here, once all have run.
  void wait();

  // wait() for a caller already leaving with an exception of its own: the wave in flight may use
  // the caller's frame, so it must end first, and its own failure is dropped.
  void wait_unwinding() noexcept;

 private:
  void finish_wave() noexcept;
  void work();

  std::size_t size_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void(std::size_t)> task_;
  std::uint64_t wave_ = 0;  // under mutex_
  std::atomic<std::uint64_t> claim_{0};
  std::atomic<std::size_t> pending_{0};
  std::exception_ptr failure_;  // the wave's first, under mutex_; read once pending_ is 0
  bool stop_ = false;           // under mutex_
};

}  // namespace quorvel_cli

#endif  // QUORVEL_CLI_POOL_HPP
