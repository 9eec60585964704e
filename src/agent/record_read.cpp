/*
 * Turns JSON text into the agent's records. Small readers handle strings, booleans, u32 values and
 * times, and two wrappers add null and list handling on top of them. A table-driven record reader
 * then uses those readers. Each record type has a RecordForm that lists its keys in member order,
 * says which are required and gives a function that reads that member into the record. read_record
 * accepts either an object keyed by those names or an array of values in that order. On any
 * problem a reader stores a fault in the JsonReader and returns false; callers pass the false
 * upward, and run_document finally hands back either the value or that stored fault.
 */
#include "agent/record_read.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "json/reader.h"

namespace tarnwick {

namespace {

// Value that peek_token returns at the end of the input. Each reader tests for it first so that
// running out of text reports an end-of-input fault, not a type fault.
constexpr int kEnd = JsonReader::kEnd;

// Type name given in both the type faults and the value faults of read_u32.
constexpr std::string_view kU32 = "u32";

// ---- Values by type -------------------------------------------------------------------------

bool read_text(JsonReader& r, std::string& out) {
  // The token must be a double quote; once it is consumed, read_string_body reads the rest of the
  // string into out.
  int c = r.peek_token();
  if (c == kEnd) return r.fail_past_peek(JsonError::EofWhileParsingValue);
  if (c != '"') return r.fail_invalid_type("a string");
  r.advance();
  return r.read_string_body(out);
}

bool read_bool(JsonReader& r, bool& out) {
  // Only the first letter picks the value; read_word_rest then demands the remaining letters, so a
  // cut-off word fails after out has already been set.
  int c = r.peek_token();
  if (c == kEnd) return r.fail_past_peek(JsonError::EofWhileParsingValue);
  if (c != 't' && c != 'f') return r.fail_invalid_type("a boolean");
  r.advance();
  out = c == 't';
  return r.read_word_rest(out ? "rue" : "alse");
}

bool read_u32(JsonReader& r, std::uint32_t& out) {
  // Range checks come after read_number: a Float kind is a type fault, while a Signed kind or a
  // value above 4294967295 is a value fault. For example, 4294967296 gives InvalidValue and 12
  // gives 12.
  int c = r.peek_token();
  if (c == kEnd) return r.fail_past_peek(JsonError::EofWhileParsingValue);
  // This test only routes the value: a leading '-' or digit goes to read_number, which can still
  // reject badly formed text.
  if (c != '-' && !is_ascii_digit(c)) return r.fail_invalid_type(kU32);
  JsonNumber n;
  if (!r.read_number(n)) return false;
  if (n.kind == JsonNumber::Kind::Float) return r.fail_number(JsonError::InvalidType, n, kU32);
  if (n.kind == JsonNumber::Kind::Signed || n.u > std::numeric_limits<std::uint32_t>::max()) {
    return r.fail_number(JsonError::InvalidValue, n, kU32);
  }
  out = static_cast<std::uint32_t>(n.u);
  return true;
}

// Times have their own rule: bare digits up to 2^128 - 1, never a general JSON number.
bool read_time(JsonReader& r, TimeMs& out) {
  // The minus sign is consumed before the fault is raised, so a negative time is reported as out
  // of range, not as a badly formed number.
  int c = r.peek_token();
  if (c == '-') {
    r.advance();
    return r.fail_here(JsonError::NumberOutOfRange);
  }
  if (c == kEnd) return r.fail_past_peek(JsonError::EofWhileParsingValue);
  r.advance();
  // A leading zero must stand alone: "0" gives 0, while "07" is InvalidNumber.
  if (c == '0') {
    if (is_ascii_digit(r.peek())) return r.fail_past_peek(JsonError::InvalidNumber);
    out = 0;
    return true;
  }
  // Any other first character, such as a quote, is InvalidNumber; this reader raises no type
  // faults.
  if (!is_ascii_digit(c)) return r.fail_here(JsonError::InvalidNumber);
  TimeMs value = static_cast<TimeMs>(c - '0');
  bool too_big = false;
  // Digits are still consumed after push_decimal_digit refuses one, so the fault position falls
  // after the whole digit run. "123" builds 1, then 12, then 123. A '.' or 'e' is not consumed
  // here and is left for whatever reads next.
  while (is_ascii_digit(r.peek())) {
    too_big = too_big || !push_decimal_digit(value, static_cast<char>(r.peek()));
    r.advance();
  }
  if (too_big) return r.fail_here(JsonError::NumberOutOfRange);
  out = value;
  return true;
}

// null gives none; anything else is read by `read`.
template <class T, class Read>
bool read_or_null(JsonReader& r, std::optional<T>& out, Read read) {
  // Only the 'n' is checked before it is consumed, and out is reset before read_word_rest checks
  // "ull". Any other token, including the end of input, goes to `read`, which reports it.
  if (r.peek_token() == 'n') {
    r.advance();
    out.reset();
    return r.read_word_rest("ull");
  }
  // The value is built locally and moved into out only on success.
  T value{};
  if (!read(r, value)) return false;
  out = std::move(value);
  return true;
}

bool read_optional_text(JsonReader& r, std::optional<std::string>& out) {
  return read_or_null(r, out, read_text);
}

// Reads an array whose elements all use read_element. The Level guard is held for the whole array,
// and its open can fail the read before the '[' is consumed.
template <class T, class Read>
bool read_list(JsonReader& r, std::vector<T>& out, Read read_element) {
  int c = r.peek_token();
  if (c == kEnd) return r.fail_past_peek(JsonError::EofWhileParsingValue);
  if (c != '[') return r.fail_invalid_type("a sequence");
  JsonReader::Level level(r);
  if (!level.open()) return false;
  r.advance();
  std::vector<T> list;
  // `first` tells next_in_container that no separator is due yet. Close leaves the ']' in place,
  // which is why there is an advance after the loop.
  for (bool first = true;; first = false) {
    JsonReader::Step step = r.next_in_container(first, ']');
    if (step == JsonReader::Step::Fault) return false;
    if (step == JsonReader::Step::Close) break;
    T element{};
    if (!read_element(r, element)) return false;
    list.push_back(std::move(element));
  }
  r.advance();
  // out changes only after the closing bracket, so "[]" gives an empty vector and a bad element
  // leaves out untouched.
  out = std::move(list);
  return true;
}

bool read_text_list(JsonReader& r, std::vector<std::string>& out) {
  return read_list(r, out, read_text);
}

// ---- Records by table -----------------------------------------------------------------------

template <class R>
struct Field {
  // The name used in the object form; the field's index in the fields array is its position in the
  // array form.
  std::string_view key;
  bool required;  // absent from the object form is a fault; otherwise none or an empty list
  // Stores straight into the matching member of the record being built.
  bool (*read)(JsonReader&, R&);
};

template <class R, std::size_t N>
struct RecordForm {
  // Type name used in invalid-type and length faults.
  std::string_view name;
  std::array<Field<R>, N> fields;
  // For example, with 4 fields and 2 that may be left off, arrays of 2, 3 or 4 elements are
  // accepted.
  std::size_t may_leave_off;  // trailing array elements that then take their empty lists
};

// Keys match exactly, letter case included.
template <class R, std::size_t N>
std::optional<std::size_t> lookup_field(const RecordForm<R, N>& form, std::string_view key) {
  // Linear scan, which is enough for the at most 8 fields of the forms below.
  for (std::size_t i = 0; i < N; ++i) {
    if (form.fields[i].key == key) return i;
  }
  return std::nullopt;
}

template <class R, std::size_t N>
bool read_object_form(JsonReader& r, const RecordForm<R, N>& form, R& out) {
  // seen only tracks known keys. Unknown keys are skipped with skip_value and never checked for
  // repeats.
  std::array<bool, N> seen{};
  std::string key;
  for (bool first = true;; first = false) {
    JsonReader::Step step = r.next_in_container(first, '}');
    if (step == JsonReader::Step::Fault) return false;
    if (step == JsonReader::Step::Close) break;
    if (!r.read_string_body(key)) return false;
    std::optional<std::size_t> index = lookup_field(form, key);
    // A repeated known key fails before its colon or value is read; the peek_token call positions
    // the reader for fail_here.
    if (index && seen[*index]) {
      r.peek_token();
      return r.fail_here(JsonError::DuplicateField, key);
    }
    if (!r.expect_colon()) return false;
    if (index) {
      seen[*index] = true;
      // Members are filled as their keys appear, so the order of keys in the text does not matter.
      // An absent member keeps its value from R{}.
      if (!form.fields[*index].read(r, out)) return false;
    } else if (!r.skip_value()) {
      return false;
    }
  }
  // Required keys are checked only after the '}' is consumed, in field order. A FocusSession that
  // lacks both startAt and endAt reports startAt.
  r.advance();
  for (std::size_t i = 0; i < N; ++i) {
    if (form.fields[i].required && !seen[i]) {
      return r.fail_here(JsonError::MissingField, std::string(form.fields[i].key));
    }
  }
  return true;
}

template <class R, std::size_t N>
bool read_array_form(JsonReader& r, const RecordForm<R, N>& form, R& out) {
  // Elements are matched to fields by position. For AgentPayload (3 fields, 1 may be left off),
  // "[null, null]" passes, while "[null]" fails with InvalidLength naming 1 and "struct
  // AgentPayload with 3 elements".
  for (std::size_t i = 0; i < N; ++i) {
    JsonReader::Step step = r.next_in_container(i == 0, ']');
    if (step == JsonReader::Step::Fault) return false;
    if (step == JsonReader::Step::Close) {
      r.advance();
      if (i + form.may_leave_off >= N) return true;
      return r.fail_here(JsonError::InvalidLength, std::to_string(i),
                         std::string(form.name) + " with " + std::to_string(N) + " elements");
    }
    if (!form.fields[i].read(r, out)) return false;
  }
  // After all N elements only ']' may follow. A comma followed by ']' is a TrailingComma fault;
  // any other extra element or text is TrailingCharacters.
  int c = r.peek_token();
  if (c == ']') {
    r.advance();
    return true;
  }
  if (c == kEnd) return r.fail_past_peek(JsonError::EofWhileParsingList);
  if (c == ',') {
    r.advance();
    if (r.peek_token() == ']') return r.fail_past_peek(JsonError::TrailingComma);
  }
  return r.fail_past_peek(JsonError::TrailingCharacters);
}

template <class R, std::size_t N>
bool read_record(JsonReader& r, const RecordForm<R, N>& form, R& out) {
  // Both forms share one Level and one locally built record, which reaches out only when the whole
  // record succeeds.
  int c = r.peek_token();
  if (c == kEnd) return r.fail_past_peek(JsonError::EofWhileParsingValue);
  if (c != '{' && c != '[') return r.fail_invalid_type(form.name);
  JsonReader::Level level(r);
  if (!level.open()) return false;
  r.advance();
  R record{};
  if (!(c == '{' ? read_object_form(r, form, record) : read_array_form(r, form, record))) {
    return false;
  }
  out = std::move(record);
  return true;
}

// Required applies only to the object form; with no elements that may be left off, an array must
// give all 8 values, with null for the absent ones.
const RecordForm<FocusSession, 8> kFocusSession{
    "struct FocusSession",
    {{
        {"id", true, [](JsonReader& r, FocusSession& s) { return read_text(r, s.id); }},
        {"sceneId", false,
         [](JsonReader& r, FocusSession& s) { return read_optional_text(r, s.sceneId); }},
        {"sceneName", true,
         [](JsonReader& r, FocusSession& s) { return read_text(r, s.sceneName); }},
        {"task", false,
         [](JsonReader& r, FocusSession& s) { return read_optional_text(r, s.task); }},
        {"forceLevel", false,
         [](JsonReader& r, FocusSession& s) { return read_optional_text(r, s.forceLevel); }},
        {"intervention", false,
         [](JsonReader& r, FocusSession& s) { return read_optional_text(r, s.intervention); }},
        {"startAt", true, [](JsonReader& r, FocusSession& s) { return read_time(r, s.startAt); }},
        {"endAt", true, [](JsonReader& r, FocusSession& s) { return read_time(r, s.endAt); }},
    }},
    0};

// Only name must be present in the object form; durationMinutes takes null or a u32.
const RecordForm<SceneInfo, 5> kSceneInfo{
    "struct SceneInfo",
    {{
        {"id", false, [](JsonReader& r, SceneInfo& s) { return read_optional_text(r, s.id); }},
        {"name", true, [](JsonReader& r, SceneInfo& s) { return read_text(r, s.name); }},
        {"durationMinutes", false,
         [](JsonReader& r, SceneInfo& s) { return read_or_null(r, s.durationMinutes, read_u32); }},
        {"forceLevel", false,
         [](JsonReader& r, SceneInfo& s) { return read_optional_text(r, s.forceLevel); }},
        {"task", false, [](JsonReader& r, SceneInfo& s) { return read_optional_text(r, s.task); }},
    }},
    0};

// The two lists may be left off an array, so [null, "label"] is accepted; in the object form
// missing lists stay empty.
const RecordForm<AppRule, 4> kAppRule{
    "struct AppRule",
    {{
        {"id", false, [](JsonReader& r, AppRule& a) { return read_optional_text(r, a.id); }},
        {"label", true, [](JsonReader& r, AppRule& a) { return read_text(r, a.label); }},
        {"processNames", false,
         [](JsonReader& r, AppRule& a) { return read_text_list(r, a.processNames); }},
        {"bundleIds", false,
         [](JsonReader& r, AppRule& a) { return read_text_list(r, a.bundleIds); }},
    }},
    2};

bool read_focus_session(JsonReader& r, FocusSession& out) {
  return read_record(r, kFocusSession, out);
}
bool read_scene_info(JsonReader& r, SceneInfo& out) {
  return read_record(r, kSceneInfo, out);
}
bool read_app_rule(JsonReader& r, AppRule& out) {
  return read_record(r, kAppRule, out);
}
bool read_app_rules(JsonReader& r, std::vector<AppRule>& out) {
  return read_list(r, out, read_app_rule);
}
bool read_optional_focus_session(JsonReader& r, std::optional<FocusSession>& out) {
  return read_or_null(r, out, read_focus_session);
}
bool read_optional_scene_info(JsonReader& r, std::optional<SceneInfo>& out) {
  return read_or_null(r, out, read_scene_info);
}

// No key is required, so "{}" gives a payload with no session, no scene and no rules.
const RecordForm<AgentPayload, 3> kAgentPayload{
    "struct AgentPayload",
    {{
        {"activeSession", false,
         [](JsonReader& r, AgentPayload& p) {
           return read_optional_focus_session(r, p.activeSession);
         }},
        {"scene", false,
         [](JsonReader& r, AgentPayload& p) { return read_optional_scene_info(r, p.scene); }},
        {"appRules", false,
         [](JsonReader& r, AgentPayload& p) { return read_app_rules(r, p.appRules); }},
    }},
    1};

// Every key is required; createdAt is read as text, not as a time.
const RecordForm<DistractionEvent, 8> kDistractionEvent{
    "struct DistractionEvent",
    {{
        {"id", true, [](JsonReader& r, DistractionEvent& e) { return read_text(r, e.id); }},
        {"sessionId", true,
         [](JsonReader& r, DistractionEvent& e) { return read_text(r, e.sessionId); }},
        {"targetType", true,
         [](JsonReader& r, DistractionEvent& e) { return read_text(r, e.targetType); }},
        {"targetName", true,
         [](JsonReader& r, DistractionEvent& e) { return read_text(r, e.targetName); }},
        {"rawValue", true,
         [](JsonReader& r, DistractionEvent& e) { return read_text(r, e.rawValue); }},
        {"pid", true, [](JsonReader& r, DistractionEvent& e) { return read_u32(r, e.pid); }},
        {"action", true, [](JsonReader& r, DistractionEvent& e) { return read_text(r, e.action); }},
        {"createdAt", true,
         [](JsonReader& r, DistractionEvent& e) { return read_text(r, e.createdAt); }},
    }},
    0};

bool read_distraction_event(JsonReader& r, DistractionEvent& out) {
  return read_record(r, kDistractionEvent, out);
}
bool read_events(JsonReader& r, std::vector<DistractionEvent>& out) {
  return read_list(r, out, read_distraction_event);
}

// lastScan takes null or a time in the bare-digit form read by read_time.
const RecordForm<AgentState, 7> kAgentState{
    "struct AgentState",
    {{
        {"activeSession", false,
         [](JsonReader& r, AgentState& s) {
           return read_optional_focus_session(r, s.activeSession);
         }},
        {"scene", false,
         [](JsonReader& r, AgentState& s) { return read_optional_scene_info(r, s.scene); }},
        {"appRules", true,
         [](JsonReader& r, AgentState& s) { return read_app_rules(r, s.appRules); }},
        {"events", true, [](JsonReader& r, AgentState& s) { return read_events(r, s.events); }},
        {"enforce", true, [](JsonReader& r, AgentState& s) { return read_bool(r, s.enforce); }},
        {"lastAction", true,
         [](JsonReader& r, AgentState& s) { return read_text(r, s.lastAction); }},
        {"lastScan", false,
         [](JsonReader& r, AgentState& s) { return read_or_null(r, s.lastScan, read_time); }},
    }},
    0};

bool read_agent_payload(JsonReader& r, AgentPayload& out) {
  return read_record(r, kAgentPayload, out);
}
bool read_agent_state(JsonReader& r, AgentState& out) {
  return read_record(r, kAgentState, out);
}

template <class T>
Result<T, JsonFault> run_document(std::string_view text, bool (*read)(JsonReader&, T&)) {
  JsonReader r(text);
  T value{};
  if (!read(r, value) || !r.expect_end()) return r.take_fault();
  return value;
}

}  // namespace

Result<AgentPayload, JsonFault> parse_agent_payload(std::string_view text) {
  return run_document(text, read_agent_payload);
}

Result<AgentState, JsonFault> parse_agent_state(std::string_view text) {
  return run_document(text, read_agent_state);
}

}  // namespace tarnwick
