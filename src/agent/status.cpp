#include "agent/status.h"

#include "agent/clock.h"
#include "agent/record_write.h"
#include "agent/session_mode.h"

namespace tarnwick {

std::vector<BlockedApp> collect_blocked_apps(const std::vector<DistractionEvent>& events) {
  std::vector<BlockedApp> apps;
  for (auto it = events.rbegin(); it != events.rend() && apps.size() < kBlockedAppsShown; ++it) {
    if (it->targetType != "app") continue;
    apps.push_back({it->rawValue, it->targetName, it->action});
  }
  return apps;
}

namespace {

// What a status object shows, borrowed from a payload or straight from the state.
struct StatusView {
  bool ok = true;
  std::string_view platform = "windows";
  bool enforce = false;
  std::string_view agentMode;
  bool canQuit = true;
  bool helperInstalled = false;
  std::uint16_t port = kAgentPort;
  std::uint64_t intervalMs = kScanIntervalMs;
  const std::optional<FocusSession>* session = nullptr;
  const std::string* sceneName = nullptr;
  const std::vector<AppRule>* appRules = nullptr;
  const std::vector<BlockedApp>* blockedApps = nullptr;
  std::uint64_t eventCount = 0;
  const std::vector<DistractionEvent>* events = nullptr;
  std::string_view lastAction;
  const std::optional<TimeMs>* lastScan = nullptr;
};

// The one mapping from the state to what the status shows; `blocked` holds the blocked apps.
StatusView view_of(const AgentState& state, TimeMs now, const std::vector<BlockedApp>& blocked) {
  StatusView v;
  v.agentMode = agent_mode(state.activeSession, now);
  v.enforce = enforcing(state.activeSession, now);
  v.canQuit = !v.enforce;
  v.session = &state.activeSession;
  if (state.scene) v.sceneName = &state.scene->name;
  v.appRules = &state.appRules;
  v.blockedApps = &blocked;
  v.eventCount = state.events.size();
  v.events = &state.events;
  v.lastAction = state.lastAction;
  v.lastScan = &state.lastScan;
  return v;
}

StatusView view_of(const StatusPayload& s) {
  StatusView v;
  v.ok = s.ok;
  v.platform = s.platform;
  v.enforce = s.enforce;
  v.agentMode = s.agentMode;
  v.canQuit = s.canQuit;
  v.helperInstalled = s.helperInstalled;
  v.port = s.port;
  v.intervalMs = s.intervalMs;
  v.session = &s.session;
  if (s.sceneName) v.sceneName = &*s.sceneName;
  v.appRules = &s.appRules;
  v.blockedApps = &s.blockedApps;
  v.eventCount = s.eventCount;
  v.events = &s.events;
  v.lastAction = s.lastAction;
  v.lastScan = &s.lastScan;
  return v;
}

std::string serialize(const StatusView& s) {
  std::string out;
  out.reserve(512 + s.events->size() * 256);
  JsonWriter w(out, false);
  w.begin_object();
  w.key("ok");
  w.boolean(s.ok);
  w.key("platform");
  w.string(s.platform);
  w.key("enforce");
  w.boolean(s.enforce);
  w.key("agentMode");
  w.string(s.agentMode);
  w.key("canQuit");
  w.boolean(s.canQuit);
  w.key("helperInstalled");
  w.boolean(s.helperInstalled);
  w.key("port");
  w.unsigned_integer(s.port);
  w.key("intervalMs");
  w.unsigned_integer(s.intervalMs);
  w.key("session");
  if (*s.session) {
    write_focus_session(w, **s.session);
  } else {
    w.null();
  }
  w.key("sceneName");
  if (s.sceneName) {
    w.string(*s.sceneName);
  } else {
    w.null();
  }
  w.key("appRules");
  w.begin_array();
  for (const auto& rule : *s.appRules) write_app_rule(w, rule);
  w.end_array();
  w.key("blockedApps");
  w.begin_array();
  for (const auto& app : *s.blockedApps) {
    w.begin_object();
    w.key("processName");
    w.string(app.processName);
    w.key("ruleLabel");
    w.string(app.ruleLabel);
    w.key("action");
    w.string(app.action);
    w.end_object();
  }
  w.end_array();
  w.key("eventCount");
  w.unsigned_integer(s.eventCount);
  w.key("events");
  w.begin_array();
  for (const auto& event : *s.events) write_event(w, event);
  w.end_array();
  w.key("lastAction");
  w.string(s.lastAction);
  w.key("lastScan");
  w.optional_time(*s.lastScan);
  w.end_object();
  return out;
}

}  // namespace

StatusPayload build_status(const AgentState& state, TimeMs now) {
  const std::vector<BlockedApp> blocked = collect_blocked_apps(state.events);
  const StatusView v = view_of(state, now, blocked);
  StatusPayload status;
  status.enforce = v.enforce;
  status.agentMode = std::string(v.agentMode);
  status.canQuit = v.canQuit;
  status.session = *v.session;
  if (v.sceneName) status.sceneName = *v.sceneName;
  status.appRules = *v.appRules;
  status.blockedApps = blocked;
  status.eventCount = v.eventCount;
  status.events = *v.events;
  status.lastAction = std::string(v.lastAction);
  status.lastScan = *v.lastScan;
  return status;
}

StatusPayload build_status(const AgentState& state) {
  return build_status(state, now_ms());
}

std::string serialize_status(const StatusPayload& status) {
  return serialize(view_of(status));
}

std::string serialize_status_of(const AgentState& state, TimeMs now) {
  return serialize(view_of(state, now, collect_blocked_apps(state.events)));
}

}  // namespace tarnwick
