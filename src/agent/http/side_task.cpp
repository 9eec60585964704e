/*
 * Runs one handed-over task at a time on a worker thread, coordinated by one mutex and a phase
 * that moves from idle to handed, taken and done. `start` stores the task and marks it handed;
 * `serve` claims it as taken, runs it unlocked and marks it done with any exception; `finish`
 * either takes back a task still handed and runs it itself, or waits for done and rethrows.
 */
#include "agent/http/side_task.h"

#include <system_error>
#include <utility>

namespace tarnwick::http::detail {

SideTask::SideTask() {
  try {
    thread_ = std::thread([this] { serve(); });
  } catch (const std::system_error&) {
    // No thread: every task runs on the giver's, at `finish`.
  }
}

SideTask::~SideTask() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  handed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SideTask::start(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    task_ = std::move(task);
    failure_ = nullptr;
    phase_ = Phase::handed;
    done_flag_.store(false, std::memory_order_relaxed);
  }
  handed_.notify_one();
}

void SideTask::finish() {
  std::unique_lock lock(mutex_);
  // Still handed means the worker has not claimed it, so running it here skips waiting for the
  // worker to wake.
  if (phase_ == Phase::handed) {
    phase_ = Phase::idle;
    auto task = std::move(task_);
    lock.unlock();
    task();
    return;
  }
  done_.wait(lock, [&] { return phase_ == Phase::done; });
  phase_ = Phase::idle;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void SideTask::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    handed_.wait(lock, [&] { return stopping_ || phase_ == Phase::handed; });
    if (stopping_) return;
    phase_ = Phase::taken;
    auto task = std::move(task_);
    lock.unlock();
    std::exception_ptr failure;
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    // The task and its captures are destroyed before done is set, so `finish` returns only after
    // they are gone.
    task = nullptr;
    lock.lock();
    failure_ = failure;
    phase_ = Phase::done;
    done_flag_.store(true, std::memory_order_release);
    done_.notify_one();
  }
}

}  // namespace tarnwick::http::detail
