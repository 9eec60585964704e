#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time_value.h"

namespace tarnwick {

// Members are named and ordered as their JSON keys: the order is the written key order and
// the element order of the array form.

struct FocusSession {
  std::string id;
  std::optional<std::string> sceneId;
  std::string sceneName;
  std::optional<std::string> task;
  std::optional<std::string> forceLevel;
  std::optional<std::string> intervention;
  TimeMs startAt = 0;
  TimeMs endAt = 0;
  bool operator==(const FocusSession&) const = default;
};

struct SceneInfo {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::uint32_t> durationMinutes;
  std::optional<std::string> forceLevel;
  std::optional<std::string> task;
  bool operator==(const SceneInfo&) const = default;
};

struct AppRule {
  std::optional<std::string> id;
  std::string label;
  std::vector<std::string> processNames;
  std::vector<std::string> bundleIds;
  bool operator==(const AppRule&) const = default;
};

// The body of "POST /session"; read only, never written.
struct AgentPayload {
  std::optional<FocusSession> activeSession;
  std::optional<SceneInfo> scene;
  std::vector<AppRule> appRules;
  bool operator==(const AgentPayload&) const = default;
};

struct DistractionEvent {
  std::string id;
  std::string sessionId;
  std::string targetType;
  std::string targetName;
  std::string rawValue;
  std::uint32_t pid = 0;
  std::string action;
  std::string createdAt;
  bool operator==(const DistractionEvent&) const = default;
};

struct AgentState {
  std::optional<FocusSession> activeSession;
  std::optional<SceneInfo> scene;
  std::vector<AppRule> appRules;
  std::vector<DistractionEvent> events;  // oldest first
  bool enforce = false;
  std::string lastAction = "idle";
  std::optional<TimeMs> lastScan;
  bool operator==(const AgentState&) const = default;
};

}  // namespace tarnwick
