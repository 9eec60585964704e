#include "agent/shared_agent.h"

#include <atomic>
#include <exception>
#include <mutex>

namespace tarnwick {

struct SharedAgent::Inner {
  std::mutex mutex;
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
  inner_->mutex.lock();
  if (inner_->poisoned.load()) {
    inner_->mutex.unlock();
    throw AgentPoisoned();
  }
}

StateLock::StateLock(const SharedAgent& agent, std::try_to_lock_t, Access access)
    : inner_(agent.inner_.get()),
      exceptions_at_entry_(std::uncaught_exceptions()),
      access_(access) {
  if (!inner_->mutex.try_lock()) {
    inner_ = nullptr;
    return;
  }
  if (inner_->poisoned.load()) {
    inner_->mutex.unlock();
    throw AgentPoisoned();
  }
}

StateLock::~StateLock() {
  if (inner_ == nullptr) return;
  if (std::uncaught_exceptions() > exceptions_at_entry_) inner_->poisoned.store(true);
  // Before the unlock: whoever sees a change's effects sees the count that follows it.
  if (access_ == Access::change) inner_->version.fetch_add(1, std::memory_order_release);
  inner_->mutex.unlock();
}

AgentState& StateLock::operator*() const {
  return inner_->state;
}
AgentState* StateLock::operator->() const {
  return &inner_->state;
}

}  // namespace tarnwick
