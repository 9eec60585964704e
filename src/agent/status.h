#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/records.h"
#include "core/time_value.h"

namespace tarnwick {

inline constexpr std::uint16_t kAgentPort = 4517;
inline constexpr std::uint64_t kScanIntervalMs = 1500;
inline constexpr std::size_t kBlockedAppsShown = 20;

struct BlockedApp {
  std::string processName;
  std::string ruleLabel;
  std::string action;
  bool operator==(const BlockedApp&) const = default;
};

// The one picture of the agent, a copy that outlives the lock.
struct StatusPayload {
  bool ok = true;
  std::string platform = "windows";
  bool enforce = false;
  std::string agentMode;
  bool canQuit = true;
  bool helperInstalled = false;
  std::uint16_t port = kAgentPort;
  std::uint64_t intervalMs = kScanIntervalMs;
  std::optional<FocusSession> session;
  std::optional<std::string> sceneName;
  std::vector<AppRule> appRules;
  std::vector<BlockedApp> blockedApps;
  std::uint64_t eventCount = 0;
  std::vector<DistractionEvent> events;
  std::string lastAction;
  std::optional<TimeMs> lastScan;
};

// The newest app events (at most 20), newest first.
std::vector<BlockedApp> collect_blocked_apps(const std::vector<DistractionEvent>& events);

// Built from the state with the lock held; `enforce` and `agentMode` come from the clock at
// `now`, never from the stored flag.
StatusPayload build_status(const AgentState& state, TimeMs now);
StatusPayload build_status(const AgentState& state);

// Compact JSON with the sixteen keys in order.
std::string serialize_status(const StatusPayload& status);

// The same bytes as serialize_status(build_status(state, now)), written straight from the
// state with the lock held, without the copy.
std::string serialize_status_of(const AgentState& state, TimeMs now);

}  // namespace tarnwick
