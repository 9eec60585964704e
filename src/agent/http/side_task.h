#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::http::detail {

// A second pair of hands for one thread: a task handed over runs on a thread of its own while
// the giver does something else, and `finish` waits for it. A task that has not begun by then
// is taken back and run by the giver itself, so that a short one never waits for the other
// thread to wake.
class SideTask {
 public:
  SideTask();
  ~SideTask();
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;

  // False when its thread could not be started: `start` then runs nothing until `finish`.
  bool running() const { return thread_.joinable(); }
  // One task at a time: each `start` is followed by a `finish`.
  void start(std::function<void()> task);
  // Returns once the task has run, here or there; rethrows what it threw.
  void finish();
  // True once the task started last has run there, so that `finish` will not wait.
  bool done() const { return done_flag_.load(std::memory_order_acquire); }

 private:
  enum class Phase { idle, handed, taken, done };
  void serve();

  std::mutex mutex_;
  std::condition_variable handed_;
  std::condition_variable done_;
  std::function<void()> task_;
  std::exception_ptr failure_;
  Phase phase_ = Phase::idle;
  std::atomic<bool> done_flag_{false};
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tarnwick::http::detail
