#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "agent/records.h"
#include "agent/shared_agent.h"

namespace tarnwick::testing {

inline constexpr TimeMs kNow = 1'700'000'000'000;

// A session of the given force level ending at `end_at`.
inline FocusSession session_with(std::optional<std::string> force_level, TimeMs end_at,
                                 std::string id = "session-1") {
  FocusSession s;
  s.id = std::move(id);
  s.sceneName = "Deep work";
  s.forceLevel = std::move(force_level);
  s.startAt = kNow - 60'000;
  s.endAt = end_at;
  return s;
}

// Leaves the lock the way a thread that failed while holding it would.
inline void poison(const SharedAgent& agent) {
  try {
    auto guard = lock_state(agent);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace tarnwick::testing
