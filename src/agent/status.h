#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "agent/records.h"
#include "core/time_value.h"

namespace tarnwick {

inline constexpr std::size_t kBlockedAppsShown = 20;

struct BlockedApp {
  std::string processName;
  std::string ruleLabel;
  std::string action;
  bool operator==(const BlockedApp&) const = default;
};

// The one picture of the agent, a copy that outlives the lock: the state as it was, the instant
// it was read at (which decides `agentMode` and `enforce`, never the stored flag) and its recent
// blocked apps. The status's constants and counts are written from these.
struct StatusPayload {
  AgentState state;
  TimeMs at = 0;
  std::vector<BlockedApp> blockedApps;
};

// The newest app events (at most 20), newest first.
std::vector<BlockedApp> collect_blocked_apps(const std::vector<DistractionEvent>& events);

// Built from the state with the lock held.
StatusPayload build_status(const AgentState& state, TimeMs now);
StatusPayload build_status(const AgentState& state);

// Compact JSON with the sixteen keys in order.
std::string serialize_status(const StatusPayload& status);

// The same bytes as serialize_status(build_status(state, now)), written straight from the
// state with the lock held, without the copy.
std::string serialize_status_of(const AgentState& state, TimeMs now);
// The same, appended to `out`.
void append_status_of(std::string& out, const AgentState& state, TimeMs now);

}  // namespace tarnwick
