#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records.h"
#include "core/time_value.h"

namespace tarnwick {

// Appends JSON to a text buffer, either compact (no white space) or in the pretty layout of
// the state file: one member or element per line, two blanks per depth, ": " after a key,
// "[]" for an empty list, no line break after the last closing bracket.
class JsonWriter {
 public:
  JsonWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view text);
  void optional_string(const std::optional<std::string>& text);
  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void time(TimeMs value);
  void optional_time(const std::optional<TimeMs>& value);
  // Inserts an already written compact JSON value as it is.
  void raw(std::string_view json);

 private:
  struct Level {
    bool array;
    std::size_t count;
  };
  void before_value();
  void newline_indent(std::size_t depth);

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> levels_;
};

// A JSON string: backslash before '"' and '\', \b \t \n \f \r, \u00xx (lower-case hex) for
// the other bytes below 0x20, every other byte unchanged.
void write_json_string(std::string& out, std::string_view text);

void write_focus_session(JsonWriter& w, const FocusSession& session);
void write_scene_info(JsonWriter& w, const SceneInfo& scene);
void write_app_rule(JsonWriter& w, const AppRule& rule);
void write_event(JsonWriter& w, const DistractionEvent& event);
void write_agent_state(JsonWriter& w, const AgentState& state);

std::string serialize_focus_session(const FocusSession& session);
std::string serialize_focus_session_pretty(const FocusSession& session);
std::string serialize_scene_info_pretty(const SceneInfo& scene);
std::string serialize_app_rule(const AppRule& rule);
std::string serialize_app_rule_pretty(const AppRule& rule);
std::string serialize_event(const DistractionEvent& event);
std::string serialize_event_pretty(const DistractionEvent& event);
// The whole state in the layout of "agent-state.json".
std::string serialize_state_pretty(const AgentState& state);
// "[", the events oldest first separated by ",", "]".
std::string serialize_event_list(const std::vector<DistractionEvent>& events);

}  // namespace tarnwick
