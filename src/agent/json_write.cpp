/*
 * Writes records as JSON through JsonWriter, which keeps a stack of open levels to place commas
 * and, in pretty mode, line breaks and indentation. Every call that writes a key or value first
 * goes through before_value, which adds nothing right after a key and otherwise puts a comma
 * before each element after the first. The write_* functions lay out each record's members in a
 * fixed order, and the serialize_* functions run one of them into a fresh string, compact or
 * pretty.
 */
#include "agent/json_write.h"

namespace tarnwick {

// Works byte by byte, so multi-byte UTF-8 sequences pass through unchanged and only '"', '\' and
// bytes below 0x20 are escaped.
void write_json_string(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Two blanks per level: depth 3 gives a line feed and six blanks.
void JsonWriter::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

// Pretty example: writing {"a":1,"b":true} at top level gives "{", line feed and two blanks, "a":
// 1, then ",", line feed and two blanks, "b": true, and end_object's line feed before "}". A key
// counts as the member here; its value then passes straight through the after_key_ branch.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value outside any array or object needs no separator.
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.count > 0) out_.push_back(',');
  // The indent is the number of open levels, one step deeper than the bracket the value sits in.
  if (pretty_) newline_indent(levels_.size());
  ++level.count;
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({false, 0});
}

void JsonWriter::end_object() {
  // Copied because pop_back destroys the element; the closing brace gets its own line at the
  // parent's indent only when the object had members, so an empty one stays "{}".
  Level level = levels_.back();
  levels_.pop_back();
  if (pretty_ && level.count > 0) newline_indent(levels_.size());
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({true, 0});
}

void JsonWriter::end_array() {
  // Same as end_object: an empty array stays "[]" even in the pretty layout.
  Level level = levels_.back();
  levels_.pop_back();
  if (pretty_ && level.count > 0) newline_indent(levels_.size());
  out_.push_back(']');
}

// Every key must be followed by exactly one value: after_key_ makes that value follow ": "
// directly, with no comma and no line break.
void JsonWriter::key(std::string_view name) {
  before_value();
  write_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  write_json_string(out_, text);
}

void JsonWriter::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::time(TimeMs value) {
  before_value();
  out_ += time_to_decimal(value);
}

void JsonWriter::optional_time(const std::optional<TimeMs>& value) {
  if (value) {
    time(*value);
  } else {
    null();
  }
}

// Counts as one value for comma placement, but its text is not re-indented in the pretty layout.
void JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
}

namespace {

void write_string_list(JsonWriter& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
}

// Each serializer writes into a new string with 128 bytes reserved; it is complete once `fn` has
// closed the record's outermost object.
template <class Record, class Fn>
std::string serialize_with(const Record& record, bool pretty, Fn fn) {
  std::string out;
  out.reserve(128);
  JsonWriter w(out, pretty);
  fn(w, record);
  return out;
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

void write_scene_info(JsonWriter& w, const SceneInfo& s) {
  w.begin_object();
  w.key("id");
  w.optional_string(s.id);
  w.key("name");
  w.string(s.name);
  // JsonWriter has no optional integer writer, so an absent duration is written as null here by
  // hand.
  w.key("durationMinutes");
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

// Member order is fixed; an absent session or scene is written as null, while the rule and event
// lists are always present, "[]" when empty.
void write_agent_state(JsonWriter& w, const AgentState& s) {
  w.begin_object();
  w.key("activeSession");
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
  w.optional_time(s.lastScan);
  w.end_object();
}

std::string serialize_focus_session(const FocusSession& s) {
  return serialize_with(s, false, write_focus_session);
}
std::string serialize_focus_session_pretty(const FocusSession& s) {
  return serialize_with(s, true, write_focus_session);
}
std::string serialize_scene_info_pretty(const SceneInfo& s) {
  return serialize_with(s, true, write_scene_info);
}
std::string serialize_app_rule(const AppRule& r) {
  return serialize_with(r, false, write_app_rule);
}
std::string serialize_app_rule_pretty(const AppRule& r) {
  return serialize_with(r, true, write_app_rule);
}
std::string serialize_event(const DistractionEvent& e) {
  return serialize_with(e, false, write_event);
}
std::string serialize_event_pretty(const DistractionEvent& e) {
  return serialize_with(e, true, write_event);
}
std::string serialize_state_pretty(const AgentState& s) {
  return serialize_with(s, true, write_agent_state);
}

// Compact, with room reserved for about 200 bytes per event: 3 events reserve 728 bytes; the
// events keep the vector's order.
std::string serialize_event_list(const std::vector<DistractionEvent>& events) {
  std::string out;
  out.reserve(128 + events.size() * 200);
  JsonWriter w(out, false);
  w.begin_array();
  for (const auto& e : events) write_event(w, e);
  w.end_array();
  return out;
}

}  // namespace tarnwick
