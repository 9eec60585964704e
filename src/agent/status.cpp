#include "agent/status.h"

#include "agent/clock.h"
#include "agent/record_write.h"

namespace tarnwick {

std::vector<BlockedApp> collect_blocked_apps(const std::vector<DistractionEvent>& events) {
  std::vector<BlockedApp> apps;
  for (auto it = events.rbegin(); it != events.rend() && apps.size() < kBlockedAppsShown; ++it) {
    if (it->targetType != "app") continue;
    apps.push_back({it->rawValue, it->targetName, it->action});
  }
  return apps;
}

StatusPayload build_status(const AgentState& state, TimeMs now) {
  StatusPayload status;
  status.agentMode = std::string(agent_mode(state.activeSession, now));
  status.enforce = enforcing(state.activeSession, now);
  status.canQuit = !status.enforce;
  status.session = state.activeSession;
  if (state.scene) status.sceneName = state.scene->name;
  status.appRules = state.appRules;
  status.blockedApps = collect_blocked_apps(state.events);
  status.eventCount = state.events.size();
  status.events = state.events;
  status.lastAction = state.lastAction;
  status.lastScan = state.lastScan;
  return status;
}

StatusPayload build_status(const AgentState& state) {
  return build_status(state, now_ms());
}

std::string serialize_status(const StatusPayload& s) {
  std::string out;
  out.reserve(512 + s.events.size() * 200);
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
  if (s.session) {
    write_focus_session(w, *s.session);
  } else {
    w.null();
  }
  w.key("sceneName");
  w.optional_string(s.sceneName);
  w.key("appRules");
  w.begin_array();
  for (const auto& rule : s.appRules) write_app_rule(w, rule);
  w.end_array();
  w.key("blockedApps");
  w.begin_array();
  for (const auto& app : s.blockedApps) {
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
  for (const auto& event : s.events) write_event(w, event);
  w.end_array();
  w.key("lastAction");
  w.string(s.lastAction);
  w.key("lastScan");
  w.optional_time(s.lastScan);
  w.end_object();
  return out;
}

}  // namespace tarnwick
