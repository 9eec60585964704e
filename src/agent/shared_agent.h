#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "agent/data_folder.h"
#include "agent/records.h"

namespace tarnwick {

// Thrown when a thread meets a lock that an earlier holder left while failing.
class AgentPoisoned : public std::runtime_error {
 public:
  AgentPoisoned() : std::runtime_error("agent state poisoned") {}
};

class StateLock;

// The one shared, lock-protected AgentState. Copies share the same object.
class SharedAgent {
 public:
  explicit SharedAgent(AgentState state, DataFolder folder = {});

  const DataFolder& data_folder() const;
  bool poisoned() const;
  // Counts the changes: raised as each lock that was not taken for reading only is released,
  // so a reply formatted at one count shows the state as long as the count stays.
  std::uint64_t version() const;

 private:
  friend class StateLock;
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

// What a lock is taken for: a lock for reading only must leave the state as it found it, as
// other readers hold it at the same time.
enum class Access { change, read };

// Access to the state until destroyed: alone for a change, shared with other readers for a
// read. Leaving the scope by an exception marks the lock poisoned, for good.
class StateLock {
 public:
  explicit StateLock(const SharedAgent& agent, Access access = Access::change);
  // Takes the lock only when it is free at once; owns() tells. Throws AgentPoisoned as above.
  StateLock(const SharedAgent& agent, std::try_to_lock_t, Access access = Access::change);
  ~StateLock();
  bool owns() const { return inner_ != nullptr; }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  AgentState& operator*() const;
  AgentState* operator->() const;

 private:
  void lock();
  void unlock();
  SharedAgent::Inner* inner_;
  int exceptions_at_entry_;
  Access access_;
};

// Takes the lock, waiting without limit; throws AgentPoisoned when the lock is poisoned.
inline StateLock lock_state(const SharedAgent& agent) {
  return StateLock(agent);
}

}  // namespace tarnwick
