/*
 * Drives parse_agent_payload and parse_agent_state with literal bodies and compares each outcome
 * against an exact expected message. An outcome is an empty string on success, or otherwise the
 * error's text with its line and column. Most tests feed BodyCase rows through
 * expect_payload_cases, while the state tests compare error().message(), which carries no
 * position. Fixed prefixes put a value at a known column, so a fault's reported column can be
 * checked by counting. The record writers are used to confirm that accepted records round-trip and
 * that fields read as absent are still written out.
 */
#include "agent/record_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/record_write.h"
#include "json/writer.h"

namespace tarnwick {
namespace {

// One body and the exact text its parse must end with; each mismatch is reported together with its
// body.
struct BodyCase {
  std::string body;
  std::string fault;  // the fault's text form; empty when the body must be read
};

// Renders one record with a writer whose second argument is false; the write tests show that this
// gives the compact form, with no spaces or newlines.
template <class Record>
std::string compact(void (*write)(JsonWriter&, const Record&), const Record& record) {
  std::string out;
  JsonWriter w(out, false);
  write(w, record);
  return out;
}

std::string payload_outcome(const std::string& body) {
  auto result = parse_agent_payload(body);
  // Folds success and failure into one string so both compare in a single EXPECT_EQ; text()
  // includes the line and column of the fault.
  return result ? std::string() : result.error().text();
}

std::string state_outcome(const std::string& body) {
  auto result = parse_agent_state(body);
  return result ? std::string() : result.error().text();
}

void expect_payload_cases(const std::vector<BodyCase>& cases) {
  for (const auto& c : cases) {
    // Streams the body into the failure message so a broken row can be found in a long list.
    EXPECT_EQ(payload_outcome(c.body), c.fault) << "body: " << c.body;
  }
}

// Prefixes that put a value at a known column: the value's first byte is at column
// prefix length + 1.
const std::string kStartAt = R"({"activeSession":{"id":"a","sceneName":"s","startAt":)";  // 53
// Closes the session opened by kStartAt with the required endAt, so only the startAt value decides
// the outcome.
const std::string kEndAtTail = R"(,"endAt":2}})";
const std::string kDuration = R"({"scene":{"name":"n","durationMinutes":)";        // 39
const std::string kLabel = R"({"appRules":[{"label":)";                            // 22
const std::string kProcessNames = R"({"appRules":[{"label":"x","processNames":)";  // 41

TEST(PayloadRead, DocumentLevelFaults) {
  // An empty body reports column 0 and two spaces report column 2, so the column counts the bytes
  // consumed. Space, tab, CR and LF after the document are accepted, but a form feed counts as a
  // trailing character.
  expect_payload_cases({
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"null", "invalid type: null, expected struct AgentPayload at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected struct AgentPayload at line 1 column 1"},
      {R"("x")", R"(invalid type: string "x", expected struct AgentPayload at line 1 column 3)"},
      {"x", "expected value at line 1 column 1"},
      {"{}", ""},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{} \t\r\n ", ""},
      {"{}\f", "trailing characters at line 1 column 3"},
      {"{}{}", "trailing characters at line 1 column 3"},
  });
}

TEST(PayloadRead, ObjectFormFaults) {
  // A repeated known key is a fault even when the second value is null. An explicit null for the
  // optional activeSession or scene is the same as leaving it out.
  expect_payload_cases({
      {R"({"activeSession":{"id":"a"}})", "missing field `sceneName` at line 1 column 27"},
      {R"({"appRules":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"appRules":[{"label":"x","label":"y"}]})",
       "duplicate field `label` at line 1 column 33"},
      {R"({"appRules":[],"appRules" :[]})", "duplicate field `appRules` at line 1 column 26"},
      {R"({"appRules":[],})", "trailing comma at line 1 column 16"},
      {"{\n\"appRules\":[],\n}", "trailing comma at line 3 column 1"},
      {R"({"appRules" [])", "expected `:` at line 1 column 13"},
      {R"({"appRules":[])", "EOF while parsing an object at line 1 column 14"},
      {R"({"appRules":[] "x":1})", "expected `,` or `}` at line 1 column 16"},
      {R"({"appRules":[],)", "EOF while parsing a value at line 1 column 15"},
      {R"({"appRules":[],"x")", "EOF while parsing an object at line 1 column 18"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2})", "key must be a string at line 1 column 8"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"activeSession":"x"})",
       R"(invalid type: string "x", expected struct FocusSession at line 1 column 20)"},
      {R"({"activeSession":null,"scene":null})", ""},
      {R"({"scene":{"name":"n"},"scene":null})", "duplicate field `scene` at line 1 column 29"},
  });
}

TEST(PayloadRead, ArrayFormFaults) {
  // An AgentPayload may also be an array: [null,null] reads with appRules left empty, while fewer
  // than two elements is a length fault naming three. Anything after the third element is reported
  // as trailing characters, not as a length fault. The nested FocusSession and SceneInfo arrays
  // fail when they are one element short.
  expect_payload_cases({
      {"[null]",
       "invalid length 1, expected struct AgentPayload with 3 elements at line 1 column 6"},
      {"[]", "invalid length 0, expected struct AgentPayload with 3 elements at line 1 column 2"},
      {"[null,null]", ""},
      {"[null,null,[]]", ""},
      {"[null,null,[],]", "trailing comma at line 1 column 15"},
      {"[null,null,[],1]", "trailing characters at line 1 column 15"},
      {"[null,null,[],", "trailing characters at line 1 column 14"},
      {"[null,null,[]", "EOF while parsing a list at line 1 column 13"},
      {"[null null]", "expected `,` or `]` at line 1 column 7"},
      {"[null,]", "trailing comma at line 1 column 7"},
      {"[null,", "EOF while parsing a value at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[,]", "expected value at line 1 column 2"},
      {R"({"activeSession":["i",null,"n",null,null,null,1]})",
       "invalid length 7, expected struct FocusSession with 8 elements at line 1 column 48"},
      {R"({"scene":["i","n",null,null]})",
       "invalid length 4, expected struct SceneInfo with 5 elements at line 1 column 28"},
  });
}

TEST(PayloadRead, SkippedKeys) {
  // A value nested 100 arrays deep under a key the payload does not know; it must be skipped
  // without a fault.
  std::string deep = R"({"x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  // Skipped values are still checked as JSON: a lone surrogate escape, a repeated unknown key and
  // 1e999 pass, but malformed numbers, literals and separators fault at their place. Keys that
  // differ only in case, such as Scene and APPRULES, are unknown and skipped.
  expect_payload_cases({
      {R"({"x":1,"x":[[{"a":[]}]],"y":{"b":"\uDC00","c":-1.5e3,"d":null}})", ""},
      {deep, ""},
      {R"({"x":tru})", "expected ident at line 1 column 9"},
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"x":[1,)", "EOF while parsing a value at line 1 column 8"},
      {R"({"x":[,1]})", "expected value at line 1 column 7"},
      {R"({"x":{"a":1,}})", "trailing comma at line 1 column 13"},
      {R"({"x":{"a":1,)", "EOF while parsing a value at line 1 column 12"},
      {R"({"x":{"a":1,2}})", "key must be a string at line 1 column 13"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":-)", "EOF while parsing a value at line 1 column 6"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a":1 "b"}})", "expected `,` or `}` at line 1 column 13"},
      {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
      {R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":"a)", "EOF while parsing a string at line 1 column 7"},
      {R"({"x":})", "expected value at line 1 column 6"},
      {R"({"x":1e999})", ""},
      {R"({"Scene":{},"APPRULES":7})", ""},
  });
}

TEST(PayloadRead, ReadsRecordsInBothForms) {
  // Mixes both forms in one body: the scene and the first rule are arrays, while the session and
  // the second rule are objects. The unknown extra key inside the session is skipped.
  auto result = parse_agent_payload(
      R"({"activeSession":{"id":"s1","sceneId":null,"sceneName":"Deep","startAt":10,)"
      R"("endAt":340282366920938463463374607431768211455,"extra":{}},)"
      R"("scene":["sc","Deep",25,"strict",null],)"
      R"("appRules":[["r1","Chat"],{"label":"Mail","processNames":["mail.exe"],"bundleIds":[]}]})");
  // Prints the fault text if the body is refused, since the later checks would only show missing
  // values.
  ASSERT_TRUE(result) << result.error().text();
  const AgentPayload& p = result.value();
  ASSERT_TRUE(p.activeSession);
  EXPECT_EQ(p.activeSession->id, "s1");
  EXPECT_EQ(p.activeSession->sceneId, std::nullopt);
  EXPECT_EQ(p.activeSession->startAt, TimeMs{10});
  // ~TimeMs{0} has every bit set, so the 39-digit endAt above must read as the largest TimeMs.
  EXPECT_EQ(p.activeSession->endAt, ~TimeMs{0});
  ASSERT_TRUE(p.scene);
  EXPECT_EQ(p.scene->durationMinutes, 25u);
  EXPECT_EQ(p.scene->forceLevel, "strict");
  ASSERT_EQ(p.appRules.size(), 2u);
  // The array form with only id and label leaves both name lists empty.
  EXPECT_EQ(p.appRules[0], (AppRule{"r1", "Chat", {}, {}}));
  // An object without id reads as nullopt, not as an empty string.
  EXPECT_EQ(p.appRules[1], (AppRule{std::nullopt, "Mail", {"mail.exe"}, {}}));

  auto empty = parse_agent_payload("{}");
  ASSERT_TRUE(empty);
  // An empty object equals a default-constructed payload, so every field has a default.
  EXPECT_EQ(empty.value(), AgentPayload{});
}

TEST(FocusSessionRead, TimesFollowTheirOwnRule) {
  const std::string max = "340282366920938463463374607431768211455";
  const std::string over = "340282366920938463463374607431768211456";
  // Times accept only a bare run of digits: a quoted number, null or an array faults as an invalid
  // number, and a fraction or exponent ends the number, leaving a separator fault. Worked columns:
  // kStartAt is 53 bytes, so -1 is refused at column 54. The 39-digit over, one past max, is
  // refused at its last digit, 53 + 39 = 92. In 12.5 the dot sits at column 56.
  expect_payload_cases({
      {kStartAt + R"("1")" + kEndAtTail, "invalid number at line 1 column 54"},
      {kStartAt + "-1" + kEndAtTail, "number out of range at line 1 column 54"},
      {kStartAt + "0" + kEndAtTail, ""},
      {kStartAt + max + kEndAtTail, ""},
      {kStartAt + over + kEndAtTail, "number out of range at line 1 column 92"},
      {kStartAt + "12.5" + kEndAtTail, "expected `,` or `}` at line 1 column 56"},
      {kStartAt + "1e3" + kEndAtTail, "expected `,` or `}` at line 1 column 55"},
      {kStartAt + "01" + kEndAtTail, "invalid number at line 1 column 55"},
      {kStartAt + "null" + kEndAtTail, "invalid number at line 1 column 54"},
      {kStartAt + "[]" + kEndAtTail, "invalid number at line 1 column 54"},
      {kStartAt, "EOF while parsing a value at line 1 column 53"},
  });
  // A value past 64 bits must read exactly, as the comparison with a shifted one shows.
  auto big = parse_agent_payload(kStartAt + "18446744073709551617" + kEndAtTail);
  ASSERT_TRUE(big);
  EXPECT_EQ(big.value().activeSession->startAt, (TimeMs{1} << 64) + 1);
}

TEST(FocusSessionRead, MissingAndOptionalFields) {
  // A required field is reported missing at the closing brace of its record; with the one-field
  // body, that brace is at column 39. A key in another case, SceneName, does not supply sceneName.
  expect_payload_cases({
      {R"({"activeSession":{"id":"a","startAt":1}})",
       "missing field `sceneName` at line 1 column 39"},
      {R"({"activeSession":{"id":"a","SceneName":"s","startAt":1,"endAt":2}})",
       "missing field `sceneName` at line 1 column 65"},
      {R"({"activeSession":{"id":"a","sceneName":"s","startAt":1}})",
       "missing field `endAt` at line 1 column 55"},
  });
  auto without =
      parse_agent_payload(R"({"activeSession":{"id":"a","sceneName":"s","startAt":1,"endAt":2}})");
  auto with_null = parse_agent_payload(
      R"({"activeSession":{"task":null,"id":"a","sceneName":"s","startAt":1,"endAt":2}})");
  ASSERT_TRUE(without);
  ASSERT_TRUE(with_null);
  // An explicit null for the optional task equals leaving it out.
  EXPECT_EQ(without.value(), with_null.value());
  // The compact session text still contains "task":null, even though the body had no task.
  EXPECT_NE(compact(write_focus_session, *without.value().activeSession).find(R"("task":null)"),
            std::string::npos);
}

TEST(SceneInfoRead, DurationIsUnsigned32) {
  // durationMinutes accepts null and must fit in 32 unsigned bits: 4294967295 reads and 4294967296
  // is refused. Value faults point at the number's last byte; kDuration is 39 bytes, so the
  // ten-digit value reports column 49. A sequence or map is reported at column 39, before its
  // first byte. Here 1e999 is out of range, unlike in a skipped key.
  expect_payload_cases({
      {kDuration + "4294967295}}", ""},
      {kDuration + "null}}", ""},
      {kDuration + "4294967296}}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 49"},
      {kDuration + "18446744073709551615}}",
       "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 59"},
      {kDuration + "-1}}", "invalid value: integer `-1`, expected u32 at line 1 column 41"},
      {kDuration + "-9223372036854775808}}",
       "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 59"},
      {kDuration + R"("25"}})", R"(invalid type: string "25", expected u32 at line 1 column 43)"},
      {kDuration + "true}}", "invalid type: boolean `true`, expected u32 at line 1 column 43"},
      {kDuration + "[1]}}", "invalid type: sequence, expected u32 at line 1 column 39"},
      {kDuration + "{}}}", "invalid type: map, expected u32 at line 1 column 39"},
      {kDuration + "01}}", "invalid number at line 1 column 41"},
      {kDuration + "1.}}", "invalid number at line 1 column 42"},
      {kDuration + "-}}", "invalid number at line 1 column 41"},
      {kDuration + "1e}}", "invalid number at line 1 column 42"},
      {kDuration + "1.", "EOF while parsing a value at line 1 column 41"},
      {kDuration + "-", "EOF while parsing a value at line 1 column 40"},
      {kDuration + "1e999}}", "number out of range at line 1 column 44"},
  });
}

TEST(SceneInfoRead, AFloatIsNoDuration) {
  // A number with a fraction reads as a floating-point value and is refused by type; for times,
  // the same fraction becomes a separator fault.
  EXPECT_EQ(payload_outcome(kDuration + "12.5}}"),
            "invalid type: floating point `12.5`, expected u32 at line 1 column 43");
}

TEST(StringRead, KindsOtherThanTextAreFaults) {
  // Only a JSON string is a label; null, numbers, booleans, arrays and maps each name their kind
  // in the fault.
  expect_payload_cases({
      {kLabel + "null}]}", "invalid type: null, expected a string at line 1 column 26"},
      {kLabel + "5}]}", "invalid type: integer `5`, expected a string at line 1 column 23"},
      {kLabel + "-5}]}", "invalid type: integer `-5`, expected a string at line 1 column 24"},
      {kLabel + "true}]}", "invalid type: boolean `true`, expected a string at line 1 column 26"},
      {kLabel + "false}]}", "invalid type: boolean `false`, expected a string at line 1 column 27"},
      {kLabel + "[]}]}", "invalid type: sequence, expected a string at line 1 column 22"},
      {kLabel + "{}}]}", "invalid type: map, expected a string at line 1 column 22"},
      // A fault inside the text is the reader's, at its place in the body.
      {kLabel + R"("a\qb"}]})", "invalid escape at line 1 column 26"},
  });
}

TEST(AppRuleRead, ListsAndArrayForm) {
  // processNames must be an array of strings, and null is refused rather than read as empty. In
  // the array form an AppRule needs at least two elements and takes at most four. A null entry
  // inside appRules is refused.
  expect_payload_cases({
      {kProcessNames + "null}]}", "invalid type: null, expected a sequence at line 1 column 45"},
      {kProcessNames + R"("a"}]})",
       R"(invalid type: string "a", expected a sequence at line 1 column 44)"},
      {kProcessNames + "[null]}]}", "invalid type: null, expected a string at line 1 column 46"},
      {kProcessNames + R"(["a",]}]})", "trailing comma at line 1 column 47"},
      {kProcessNames + R"(["a" "b"]}]})", "expected `,` or `]` at line 1 column 47"},
      {kProcessNames + R"(["a")", "EOF while parsing a list at line 1 column 45"},
      {R"({"appRules":[["y"]]})",
       "invalid length 1, expected struct AppRule with 4 elements at line 1 column 18"},
      {R"({"appRules":[[]]})",
       "invalid length 0, expected struct AppRule with 4 elements at line 1 column 15"},
      {R"({"appRules":[["a","b",[],[],"e"]]})", "trailing characters at line 1 column 29"},
      {R"({"appRules":[["a","b",[],[],]]})", "trailing comma at line 1 column 29"},
      {R"({"appRules":[{"id":"a"}]})", "missing field `label` at line 1 column 23"},
      {R"({"appRules":[{"label":"a"},null]})",
       "invalid type: null, expected struct AppRule at line 1 column 31"},
  });
  // Pairs an appRules entry with the rule it must read as, checking that optional parts default
  // and that object keys may come in any order.
  struct RuleCase {
    std::string json;
    AppRule rule;
  };
  const std::vector<RuleCase> rules = {
      {R"(["x","y"])", {"x", "y", {}, {}}},
      {R"([null,"y",["a.exe"]])", {std::nullopt, "y", {"a.exe"}, {}}},
      {R"(["x","y",[],["b"]])", {"x", "y", {}, {"b"}}},
      {R"({"label":"y"})", {std::nullopt, "y", {}, {}}},
      {R"({"bundleIds":["b"],"label":"y","processNames":["p","q"]})",
       {std::nullopt, "y", {"p", "q"}, {"b"}}},
  };
  for (const auto& c : rules) {
    // Each rule is wrapped as the only entry of appRules.
    auto result = parse_agent_payload(R"({"appRules":[)" + c.json + "]}");
    ASSERT_TRUE(result) << c.json << ": " << result.error().text();
    ASSERT_EQ(result.value().appRules.size(), 1u);
    EXPECT_EQ(result.value().appRules[0], c.rule) << c.json;
  }
  // Written back, a rule with no id and empty lists keeps every key, with id as null and both
  // lists as [].
  AppRule bare{std::nullopt, "y", {}, {}};
  EXPECT_EQ(compact(write_app_rule, bare),
            R"({"id":null,"label":"y","processNames":[],"bundleIds":[]})");
}

// ---- Agent state ---------------------------------------------------------------------------

const std::string kEvent =
    R"({"id":"e","sessionId":"s","targetType":"app","targetName":"t","rawValue":"r",)"
    R"("pid":1,"action":"closed","createdAt":"1"})";

// Builds a state body with every required field present; extra is spliced in before the closing
// brace and must start with a comma.
std::string state_with(const std::string& events, const std::string& extra = "") {
  return R"({"appRules":[],"events":[)" + events + R"(],"enforce":false,"lastAction":"idle")" +
         extra + "}";
}

TEST(StateRead, FieldsAndFaults) {
  std::string event_pid_big = kEvent;
  // Copies of kEvent with one field swapped; 7 and 15 are the lengths of the replaced "pid":1 and
  // "createdAt":"1" text.
  event_pid_big.replace(event_pid_big.find("\"pid\":1"), 7, "\"pid\":4294967296");
  std::string event_pid_negative = kEvent;
  event_pid_negative.replace(event_pid_negative.find("\"pid\":1"), 7, "\"pid\":-1");
  std::string event_created_number = kEvent;
  event_created_number.replace(event_created_number.find("\"createdAt\":\"1\""), 15,
                               "\"createdAt\":1");
  struct Case {
    std::string body;
    std::string message;  // empty when the state loads
  };
  // pid must fit in 32 unsigned bits, and createdAt must be a string even though it holds digits.
  // lastScan follows the time rule. The array forms need all seven AgentState elements and all
  // eight DistractionEvent elements. Trailing CR LF is whitespace, but bytes before the opening
  // brace are not.
  const std::vector<Case> cases = {
      {state_with(""), ""},
      {state_with(kEvent + "," + kEvent), ""},
      {state_with("", R"(,"lastScan":null)"), ""},
      {state_with("", R"(,"lastScan":-1)"), "number out of range"},
      {state_with("", R"(,"lastScan":1.5)"), "expected `,` or `}`"},
      {R"({"appRules":[],"events":[],"lastAction":"idle"})", "missing field `enforce`"},
      {R"({"appRules":[],"events":[],"Enforce":false,"lastAction":"idle"})",
       "missing field `enforce`"},
      {R"({"events":[],"lastAction":"idle"})", "missing field `appRules`"},
      {R"({"appRules":[],"events":null,"enforce":false,"lastAction":"idle"})",
       "invalid type: null, expected a sequence"},
      {R"({"appRules":[],"events":[],"enforce":"false","lastAction":"idle"})",
       R"(invalid type: string "false", expected a boolean)"},
      {R"({"appRules":[],"events":[],"enforce":1,"lastAction":"idle"})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"appRules":[],"events":[],"enforce":fals,"lastAction":"idle"})", "expected ident"},
      {state_with(event_pid_big), "invalid value: integer `4294967296`, expected u32"},
      {state_with(event_pid_negative), "invalid value: integer `-1`, expected u32"},
      {state_with(event_created_number), "invalid type: integer `1`, expected a string"},
      {state_with(R"({"id":"e"})"), "missing field `sessionId`"},
      {state_with(R"(["e","s","app","t","r",1,"closed"])"),
       "invalid length 7, expected struct DistractionEvent with 8 elements"},
      {state_with(R"(["e","s","app","t","r",1,"closed","1"])"), ""},
      {R"([null,null,[],[],false,"idle",null])", ""},
      {R"([null,null,[],[],false,"idle"])",
       "invalid length 6, expected struct AgentState with 7 elements"},
      {state_with("") + "\r\n\r\n", ""},
      {"\xEF\xBB\xBF" + state_with(""), "expected value"},
  };
  for (const auto& c : cases) {
    auto result = parse_agent_state(c.body);
    // An empty message means the state must load; otherwise message() is compared, which leaves
    // out the line and column that text() adds.
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.body << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result) << c.body;
      EXPECT_EQ(result.error().message(), c.message) << c.body;
    }
  }
}

// Keys of other spellings are keys the record does not know; fault texts name the record.
TEST(RecordReaders, KeysMatchExactlyAndNameTheirRecord) {
  std::string event_created_at = kEvent;
  // created_at does not match createdAt, so the event lacks its required field.
  event_created_at.replace(event_created_at.find("createdAt"), 9, "created_at");
  // State faults name AgentState or DistractionEvent. lastScan keys in other spellings are
  // skipped, even with values lastScan itself would refuse.
  const std::vector<BodyCase> state_cases = {
      {"null", "invalid type: null, expected struct AgentState at line 1 column 4"},
      {state_with("null"),
       "invalid type: null, expected struct DistractionEvent at line 1 column 29"},
      {state_with(event_created_at), "missing field `createdAt` at line 1 column 145"},
      {state_with("", R"(,"LastScan":-1,"last_scan":"x","lastscan":[])"), ""},
  };
  for (const auto& c : state_cases) EXPECT_EQ(state_outcome(c.body), c.fault) << c.body;
  // Misspelled keys hold values of the wrong kind, and each is skipped, so only the absent
  // required endAt faults.
  expect_payload_cases({
      {R"({"activeSession":{"id":"a","sceneName":"s","startAt":1,"endat":2,"end_at":3}})",
       "missing field `endAt` at line 1 column 76"},
      {R"({"scene":{"name":"n","DurationMinutes":"x","duration_minutes":[]}})", ""},
      {R"({"appRules":[{"label":"x","bundleids":1,"BundleIds":"y"}]})", ""},
      {R"({"activeSession":null,"active_session":1,"ActiveSession":{}})", ""},
  });
}

TEST(StateRead, MissingOptionalFieldsGiveNone) {
  auto result = parse_agent_state(state_with(""));
  ASSERT_TRUE(result);
  // A default AgentState is what both the minimal state body and its seven-element array form read
  // as.
  AgentState expected;
  EXPECT_EQ(result.value(), expected);
  auto array = parse_agent_state(R"([null,null,[],[],false,"idle",null])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array.value(), expected);
}

TEST(StateRead, KeepsEveryEvent) {
  std::string events;
  // 350 events is more than the scanner keeps; all of them read back, because the reader applies
  // no cap.
  for (int i = 0; i < 350; ++i) events += (i ? "," : "") + kEvent;
  auto result = parse_agent_state(state_with(events));
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value().events.size(), 350u);
}

TEST(StateRead, PrettyWrittenStateReadsBack) {
  AgentState state;
  FocusSession session;
  // Fields carry quotes, backslashes, a newline, a control byte and non-ASCII bytes, so the reader
  // must exactly undo the pretty writer's escaping.
  session.id = "s-\"1\"\\";
  session.sceneId = "scene/1";
  session.sceneName = "Deep\nwork \x01 caf\xC3\xA9";
  session.forceLevel = "strict";
  session.startAt = TimeMs{1700000000000};
  // A time above 64 bits and, for lastScan, the largest TimeMs must survive the round trip.
  session.endAt = (TimeMs{1} << 100) + 7;
  state.activeSession = session;
  state.scene = SceneInfo{"sc", "Deep", 4294967295u, std::nullopt, "write \t"};
  state.appRules = {{"r", "Chat", {"chat.exe", "Chat"}, {"com.chat"}}, {std::nullopt, "x", {}, {}}};
  state.events = {{"event-1-2", "s", "app", "Chat", "chat.exe", 4294967295u, "closed", "1"},
                  {"event-3-abandon", "s", "agent", "Abandon Session", "strict", 0, "abandoned",
                   "340282366920938463463374607431768211455"}};
  state.enforce = true;
  state.lastAction = "matched-2";
  state.lastScan = ~TimeMs{0};
  // Both the filled state and a default one must read back equal to what was written.
  for (const AgentState& s : {state, AgentState{}}) {
    auto result = parse_agent_state(serialize_state_pretty(s));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result.value(), s);
  }
}

std::string nested_arrays(std::size_t levels) {
  // An empty array nested levels deep: that many opening brackets, then as many closing ones.
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(Nesting, UnknownKeysAreSkippedAtAnyDepth) {
  // 5000 levels must still be skipped under an unknown key, in both readers.
  for (std::size_t levels : {128u, 5000u}) {
    EXPECT_EQ(payload_outcome(R"({"x":)" + nested_arrays(levels) + "}"), "") << levels;
    EXPECT_EQ(state_outcome(state_with("", R"(,"x":)" + nested_arrays(levels))), "") << levels;
  }
  EXPECT_EQ(payload_outcome(R"({"x":[{"a":[{"b":[]}]}],"y":[[{}],{"c":[[]]}]})"), "");
  // A deep fault is reported at its place in the body; a deep but unclosed body is a fault.
  const std::string x = R"({"x":)";
  // Worked column: the 5-byte prefix and 5000 brackets fill columns 1 to 5005, the 1 is at 5006
  // and the comma at 5007. The ] at 5008 is where the trailing comma is reported.
  expect_payload_cases({
      {x + std::string(5000, '[') + "1," + std::string(5000, ']') + "}",
       "trailing comma at line 1 column 5008"},
      {x + std::string(5000, '[') + std::string(5000, ']'),
       "EOF while parsing an object at line 1 column 10005"},
  });
  // A million unclosed brackets, bare and under a known key, must be refused by both readers.
  const std::string brackets(1000000, '[');
  for (const std::string& body : {brackets, R"({"appRules":)" + brackets}) {
    EXPECT_FALSE(parse_agent_payload(body));
    EXPECT_FALSE(parse_agent_state(body));
  }
}

}  // namespace
}  // namespace tarnwick
