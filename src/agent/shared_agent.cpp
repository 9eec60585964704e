#include "agent/shared_agent.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

namespace tarnwick {

namespace {

// Readers share the state. A change waits for them to leave, and readers that come while a
// change waits or runs queue behind it, so that a stream of reads cannot hold a change back;
// when a change ends, every reader that queued meanwhile is let in before the next change, so
// that a stream of changes cannot hold reads back either. Those readers are let in by the
// change that ends, counted as holders at once, so that no waiting change can take the lock
// before they do.
class StateMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    ++changes_waiting_;
    changes_go_.wait(guard, [&] { return !changing_ && readers_ == 0; });
    --changes_waiting_;
    changing_ = true;
  }
  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (changing_ || readers_ > 0) return false;
    changing_ = true;
    return true;
  }
  void unlock() {
    bool readers_let_in;
    {
      std::lock_guard guard(mutex_);
      changing_ = false;
      readers_let_in = readers_queued_ > 0;
      readers_ += readers_queued_;
      readers_queued_ = 0;
      ++changes_ended_;
    }
    if (readers_let_in) {
      readers_go_.notify_all();
    } else {
      changes_go_.notify_one();
    }
  }
  void lock_shared() {
    std::unique_lock guard(mutex_);
    if (!changing_ && changes_waiting_ == 0) {
      ++readers_;
      return;
    }
    // Counted as a holder by the change that lets it in.
    ++readers_queued_;
    const std::uint64_t queued_at = changes_ended_;
    readers_go_.wait(guard, [&] { return changes_ended_ != queued_at; });
  }
  bool try_lock_shared() {
    std::lock_guard guard(mutex_);
    if (changing_ || changes_waiting_ > 0) return false;
    ++readers_;
    return true;
  }
  void unlock_shared() {
    bool last;
    {
      std::lock_guard guard(mutex_);
      last = --readers_ == 0;
    }
    if (last) changes_go_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changes_go_;
  std::condition_variable readers_go_;
  std::size_t readers_ = 0;         // holding it
  std::size_t readers_queued_ = 0;  // waiting for the change under way or waiting to end
  std::size_t changes_waiting_ = 0;
  std::uint64_t changes_ended_ = 0;
  bool changing_ = false;
};

}  // namespace

struct SharedAgent::Inner {
  StateMutex mutex;
  std::atomic<bool> poisoned{false};
  std::atomic<std::uint64_t> version{0};
  AgentState state;
  DataFolder folder;
};

SharedAgent::SharedAgent(AgentState state, DataFolder folder) : inner_(std::make_shared<Inner>()) {
  inner_->state = std::move(state);
  inner_->folder = std::move(folder);
}

const DataFolder& SharedAgent::data_folder() const {
  return inner_->folder;
}

bool SharedAgent::poisoned() const {
  return inner_->poisoned.load();
}

std::uint64_t SharedAgent::version() const {
  return inner_->version.load(std::memory_order_acquire);
}

StateLock::StateLock(const SharedAgent& agent, Access access)
    : inner_(agent.inner_.get()),
      exceptions_at_entry_(std::uncaught_exceptions()),
      access_(access) {
  lock();
  if (inner_->poisoned.load()) {
    unlock();
    throw AgentPoisoned();
  }
}

StateLock::StateLock(const SharedAgent& agent, std::try_to_lock_t, Access access)
    : inner_(agent.inner_.get()),
      exceptions_at_entry_(std::uncaught_exceptions()),
      access_(access) {
  if (!(access == Access::read ? inner_->mutex.try_lock_shared() : inner_->mutex.try_lock())) {
    inner_ = nullptr;
    return;
  }
  if (inner_->poisoned.load()) {
    unlock();
    throw AgentPoisoned();
  }
}

void StateLock::lock() {
  if (access_ == Access::read) {
    inner_->mutex.lock_shared();
  } else {
    inner_->mutex.lock();
  }
}

void StateLock::unlock() {
  if (access_ == Access::read) {
    inner_->mutex.unlock_shared();
  } else {
    inner_->mutex.unlock();
  }
}

StateLock::~StateLock() {
  if (inner_ == nullptr) return;
  if (std::uncaught_exceptions() > exceptions_at_entry_) inner_->poisoned.store(true);
  // Before the unlock: whoever sees a change's effects sees the count that follows it.
  if (access_ == Access::change) inner_->version.fetch_add(1, std::memory_order_release);
  unlock();
}

AgentState& StateLock::operator*() const {
  return inner_->state;
}
AgentState* StateLock::operator->() const {
  return &inner_->state;
}

}  // namespace tarnwick
