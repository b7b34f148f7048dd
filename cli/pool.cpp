#include "pool.hpp"

#include <utility>

namespace quorvel_cli {
namespace {

// Waves follow each other within a millisecond or so, so a thread that runs out of work, and the
// caller that waits for the wave, first spin a little before they sleep: under Wine each sleep
// and each wake is a call to its server, and a contended lock one more.
constexpr int kSpins = 1 << 12;  // some 100 microseconds

void relax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

Pool::Pool(std::size_t size) : size_(size) {
  for (std::size_t i = 0; i < size_; ++i) threads_.emplace_back([this] { work(); });
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread &thread : threads_) thread.join();
}

void Pool::start(std::size_t count, std::function<void(std::size_t)> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = std::move(task);
    pending_.store(count, std::memory_order_relaxed);
    wave_ = (wave_ + 1) & 0xffffffffU;
    // Released with the task: a thread that sees this wave sees its task.
    claim_.store(wave_ << 32 | std::uint64_t{count} << 16, std::memory_order_release);
  }
  wake_.notify_all();
}

void Pool::wait() {
  finish_wave();
  if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void Pool::wait_unwinding() noexcept {
  finish_wave();
  failure_ = nullptr;
}

void Pool::finish_wave() noexcept {
  for (int i = 0; i < kSpins && pending_.load(std::memory_order_acquire) != 0; ++i) relax();
  if (pending_.load(std::memory_order_acquire) == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
}

// claim_ holds the wave's number, its count of tasks and the next task to take, so that a thread
// still on one wave can never take a task of the next.
void Pool::work() {
  std::uint64_t seen = 0;
  for (;;) {
    std::uint64_t claim = claim_.load(std::memory_order_acquire);
    for (int i = 0; i < kSpins && claim >> 32 == seen; ++i) {
      relax();
      claim = claim_.load(std::memory_order_acquire);
    }
    if (claim >> 32 == seen) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock,
                 [&] { return stop_ || claim_.load(std::memory_order_acquire) >> 32 != seen; });
      if (stop_) return;
      claim = claim_.load(std::memory_order_acquire);
    }
    seen = claim >> 32;
    while (claim >> 32 == seen && (claim & 0xffff) < (claim >> 16 & 0xffff)) {
      if (!claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
        continue;
      try {
        task_(static_cast<std::size_t>(claim & 0xffff));
      } catch (...) {
        // Kept for the caller, who hears of it once the whole wave has run.
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_ == nullptr) failure_ = std::current_exception();
      }
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_all();
      }
      claim = claim_.load(std::memory_order_acquire);
    }
  }
}

}  // namespace quorvel_cli
