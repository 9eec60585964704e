/*
 * Renders the agent's status as compact JSON, either from a StatusPayload copied out under the
 * lock or straight from the shared state while the lock is held. Both paths end in write_status,
 * so the same state and instant give the same bytes. The mode and the enforce flag are worked out
 * afresh from the given time, and the blocked-app list is derived from the event list.
 */
#include "agent/status.h"

#include "agent/clock.h"
#include "agent/fixed_values.h"
#include "agent/record_write.h"
#include "agent/session_mode.h"

namespace tarnwick {

std::vector<BlockedApp> collect_blocked_apps(const std::vector<DistractionEvent>& events) {
  std::vector<BlockedApp> apps;
  // Walks from the back of the list, taken as the newest, and stops once kBlockedAppsShown entries
  // are kept; events of any other target type are skipped and do not count toward that limit.
  for (auto it = events.rbegin(); it != events.rend() && apps.size() < kBlockedAppsShown; ++it) {
    if (it->targetType != "app") continue;
    apps.push_back({it->rawValue, it->targetName, it->action});
  }
  return apps;
}

namespace {

// The one writer of the sixteen keys, from a borrowed state: the shared one under its lock, or a
// payload's copy. The mode and the enforce flag are decided at `at`.
void write_status(std::string& out, const AgentState& state, TimeMs at,
                  const std::vector<BlockedApp>& blocked) {
  // Decided from the session at `at`, not from state.enforce, and reused for canQuit, so those two
  // keys always carry opposite values.
  const bool enforce = enforcing(state.activeSession, at);
  // Room for a typical body at once: a large one is then never moved as it grows.
  out.reserve(out.size() + 512 + state.events.size() * 256 + state.appRules.size() * 192);
  // For 10 events and 2 rules the reservation above is 512 + 2560 + 384 = 3456 bytes past what
  // `out` already holds; the writer appends to `out`, which is what lets append_status_of add to
  // an existing buffer.
  JsonWriter w(out, false);
  w.begin_object();
  w.key("ok");
  w.boolean(true);
  w.key("platform");
  w.string("windows");
  w.key("enforce");
  w.boolean(enforce);
  w.key("agentMode");
  w.string(agent_mode(state.activeSession, at));
  w.key("canQuit");
  w.boolean(!enforce);
  w.key("helperInstalled");
  w.boolean(false);
  w.key("port");
  w.unsigned_integer(kAgentPort);
  w.key("intervalMs");
  w.unsigned_integer(static_cast<std::uint64_t>(kScanPause.count()));
  w.key("session");
  if (state.activeSession) {
    write_focus_session(w, *state.activeSession);
  } else {
    w.null();
  }
  w.key("sceneName");
  if (state.scene) {
    w.string(state.scene->name);
  } else {
    w.null();
  }
  w.key("appRules");
  w.begin_array();
  for (const auto& rule : state.appRules) write_app_rule(w, rule);
  w.end_array();
  w.key("blockedApps");
  w.begin_array();
  for (const auto& app : blocked) {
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
  w.unsigned_integer(state.events.size());
  w.key("events");
  w.begin_array();
  for (const auto& event : state.events) write_event(w, event);
  w.end_array();
  w.key("lastAction");
  w.string(state.lastAction);
  w.key("lastScan");
  w.optional_time(state.lastScan);
  w.end_object();
}

}  // namespace

StatusPayload build_status(const AgentState& state, TimeMs now) {
  // Copies the whole state, so the payload stays usable after the lock is released.
  return StatusPayload{state, now, collect_blocked_apps(state.events)};
}

StatusPayload build_status(const AgentState& state) {
  return build_status(state, now_ms());
}

std::string serialize_status(const StatusPayload& status) {
  std::string out;
  write_status(out, status.state, status.at, status.blockedApps);
  return out;
}

std::string serialize_status_of(const AgentState& state, TimeMs now) {
  std::string out;
  append_status_of(out, state, now);
  return out;
}

void append_status_of(std::string& out, const AgentState& state, TimeMs now) {
  write_status(out, state, now, collect_blocked_apps(state.events));
}

}  // namespace tarnwick
