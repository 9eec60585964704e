/*
 * Writes agent records as JSON through JsonWriter, always emitting every key in member order and
 * writing an absent optional as null, never dropping the key. The per-record writers nest: the
 * state writer calls the session, scene, rule and event writers. The serialize functions reserve
 * an estimated size, create a writer over the string and run one of those writers. Compact output
 * serves single events and event lists, and pretty output serves the whole state.
 */
#include "agent/record_write.h"

#include "json/writer.h"

namespace tarnwick {

namespace {

void write_string_list(JsonWriter& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
}

void write_scene_info(JsonWriter& w, const SceneInfo& s) {
  w.begin_object();
  w.key("id");
  w.optional_string(s.id);
  w.key("name");
  w.string(s.name);
  w.key("durationMinutes");
  // There is no optional writer call for an integer here, so the none case writes null explicitly.
  if (s.durationMinutes) {
    w.unsigned_integer(*s.durationMinutes);
  } else {
    w.null();
  }
  w.key("forceLevel");
  w.optional_string(s.forceLevel);
  w.key("task");
  w.optional_string(s.task);
  w.end_object();
}

void write_agent_state(JsonWriter& w, const AgentState& s) {
  w.begin_object();
  w.key("activeSession");
  // activeSession and scene become null when absent, while appRules and events are always arrays,
  // "[]" when empty.
  if (s.activeSession) {
    write_focus_session(w, *s.activeSession);
  } else {
    w.null();
  }
  w.key("scene");
  if (s.scene) {
    write_scene_info(w, *s.scene);
  } else {
    w.null();
  }
  w.key("appRules");
  w.begin_array();
  for (const auto& rule : s.appRules) write_app_rule(w, rule);
  w.end_array();
  w.key("events");
  w.begin_array();
  for (const auto& event : s.events) write_event(w, event);
  w.end_array();
  w.key("enforce");
  w.boolean(s.enforce);
  w.key("lastAction");
  w.string(s.lastAction);
  w.key("lastScan");
  // optional_time writes null when lastScan holds no value.
  w.optional_time(s.lastScan);
  w.end_object();
}

}  // namespace

void write_focus_session(JsonWriter& w, const FocusSession& s) {
  w.begin_object();
  w.key("id");
  w.string(s.id);
  w.key("sceneId");
  w.optional_string(s.sceneId);
  w.key("sceneName");
  w.string(s.sceneName);
  w.key("task");
  w.optional_string(s.task);
  w.key("forceLevel");
  w.optional_string(s.forceLevel);
  w.key("intervention");
  w.optional_string(s.intervention);
  w.key("startAt");
  w.time(s.startAt);
  w.key("endAt");
  w.time(s.endAt);
  w.end_object();
}

void write_app_rule(JsonWriter& w, const AppRule& r) {
  w.begin_object();
  w.key("id");
  w.optional_string(r.id);
  w.key("label");
  w.string(r.label);
  w.key("processNames");
  write_string_list(w, r.processNames);
  w.key("bundleIds");
  write_string_list(w, r.bundleIds);
  w.end_object();
}

void write_event(JsonWriter& w, const DistractionEvent& e) {
  w.begin_object();
  w.key("id");
  w.string(e.id);
  w.key("sessionId");
  w.string(e.sessionId);
  w.key("targetType");
  w.string(e.targetType);
  w.key("targetName");
  w.string(e.targetName);
  w.key("rawValue");
  w.string(e.rawValue);
  w.key("pid");
  w.unsigned_integer(e.pid);
  w.key("action");
  w.string(e.action);
  w.key("createdAt");
  w.string(e.createdAt);
  w.end_object();
}

std::string serialize_event(const DistractionEvent& e) {
  std::string out;
  out.reserve(128);
  // The second argument selects the pretty layout: false here, true in serialize_state_pretty.
  JsonWriter w(out, false);
  write_event(w, e);
  return out;
}

std::string serialize_state_pretty(const AgentState& s) {
  std::string out;
  // Pretty text takes about twice the compact one's room.
  out.reserve(1024 + s.appRules.size() * 384 + s.events.size() * 448);
  JsonWriter w(out, true);
  write_agent_state(w, s);
  return out;
}

std::string serialize_event_list(const std::vector<DistractionEvent>& events) {
  std::string out;
  append_event_list(out, events);
  return out;
}

void append_event_list(std::string& out, const std::vector<DistractionEvent>& events) {
  // The reservation counts from out's current size because the array goes after any text already
  // there; an empty list writes "[]".
  out.reserve(out.size() + 128 + events.size() * 200);
  JsonWriter w(out, false);
  w.begin_array();
  for (const auto& e : events) write_event(w, e);
  w.end_array();
}

}  // namespace tarnwick
