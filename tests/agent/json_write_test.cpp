/*
 * These tests pin the exact text the agent's JSON writers produce: pretty state output indented
 * two spaces per nesting level, compact session and status objects that write every key even when
 * it is null, and string escaping. The status tests also check how build_status derives its
 * blocked-app list and event count from state.events.
 */
#include "agent/json_write.h"

#include <gtest/gtest.h>

#include "agent/agent_state.h"
#include "agent/status.h"

namespace tarnwick {
namespace {

TEST(JsonWrite, DefaultStatePrettyIsNineLines) {
  // The default state has a null session, scene and lastScan, empty rule and event arrays, and
  // enforce false; the pretty form puts each key on its own line.
  EXPECT_EQ(serialize_state_pretty(default_state()),
            "{\n"
            "  \"activeSession\": null,\n"
            "  \"scene\": null,\n"
            "  \"appRules\": [],\n"
            "  \"events\": [],\n"
            "  \"enforce\": false,\n"
            "  \"lastAction\": \"idle\",\n"
            "  \"lastScan\": null\n"
            "}");
}

TEST(JsonWrite, NestedRecordsIndentByDepth) {
  AgentState state;
  // A nullopt id prints as null, an empty processNames stays "[]" on one line, and a non-empty
  // array opens a deeper indent level.
  state.appRules.push_back({std::nullopt, "Chat", {}, {"com.chat"}});
  state.events.push_back({"event-1-2", "s", "app", "Chat", "chat.exe", 2, "closed", "1"});
  // Once set, lastScan is written as a bare number rather than null.
  state.lastScan = TimeMs{5};
  EXPECT_EQ(serialize_state_pretty(state),
            "{\n"
            "  \"activeSession\": null,\n"
            "  \"scene\": null,\n"
            "  \"appRules\": [\n"
            "    {\n"
            "      \"id\": null,\n"
            "      \"label\": \"Chat\",\n"
            "      \"processNames\": [],\n"
            "      \"bundleIds\": [\n"
            "        \"com.chat\"\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"events\": [\n"
            "    {\n"
            "      \"id\": \"event-1-2\",\n"
            "      \"sessionId\": \"s\",\n"
            "      \"targetType\": \"app\",\n"
            "      \"targetName\": \"Chat\",\n"
            "      \"rawValue\": \"chat.exe\",\n"
            "      \"pid\": 2,\n"
            "      \"action\": \"closed\",\n"
            "      \"createdAt\": \"1\"\n"
            "    }\n"
            "  ],\n"
            "  \"enforce\": false,\n"
            "  \"lastAction\": \"idle\",\n"
            "  \"lastScan\": 5\n"
            "}");
}

TEST(JsonWrite, CompactSessionHasEveryKeyAndFullTimes) {
  FocusSession s;
  s.id = "a";
  s.sceneName = "Deep";
  s.startAt = 0;
  // The value 2^64+1 appears in full as 18446744073709551617, so endAt is neither truncated nor
  // wrapped to 64 bits.
  s.endAt = (TimeMs{1} << 64) + 1;
  EXPECT_EQ(serialize_focus_session(s),
            "{\"id\":\"a\",\"sceneId\":null,\"sceneName\":\"Deep\",\"task\":null,"
            "\"forceLevel\":null,\"intervention\":null,\"startAt\":0,"
            "\"endAt\":18446744073709551617}");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"a\"b\\c\nd\x01", R"("a\"b\\c\nd\u0001")"},
           {"/ é \x7f", "\"/ é \x7f\""},
           {"\b\f\r\t\x1f", R"("\b\f\r\t\u001f")"},
       }) {
    std::string out;
    write_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Status, DefaultStateStatusIsExact) {
  EXPECT_EQ(serialize_status(build_status(default_state())),
            R"({"ok":true,"platform":"windows","enforce":false,"agentMode":"standard",)"
            R"("canQuit":true,"helperInstalled":false,"port":4517,"intervalMs":1500,)"
            R"("session":null,"sceneName":null,"appRules":[],"blockedApps":[],"eventCount":0,)"
            R"("events":[],"lastAction":"idle","lastScan":null})");
}

TEST(Status, BlockedAppsSkipAbandonEventsAndStopAtTwenty) {
  AgentState state;
  // The 25 app events alternate between detected and closed, so both actions are listed.
  for (int i = 0; i < 25; ++i) {
    state.events.push_back(
        {"e", "s", "app", "R", "p" + std::to_string(i), 1, i % 2 ? "closed" : "detected", "1"});
  }
  for (int i = 0; i < 3; ++i) {
    // The three abandoned events are the newest, yet they must not appear in blockedApps.
    state.events.push_back({"e", "s", "agent", "Abandon Session", "debug", 1, "abandoned", "1"});
  }
  auto status = build_status(state, 0);
  // The list runs newest first and stops at twenty: it starts at p24 and its twentieth entry is
  // p24-19 = p5.
  ASSERT_EQ(status.blockedApps.size(), 20u);
  EXPECT_EQ(status.blockedApps.front().processName, "p24");
  EXPECT_EQ(status.blockedApps.back().processName, "p5");
  // eventCount still counts all events, 25 + 3 = 28, including the skipped ones.
  EXPECT_EQ(status.eventCount, 28u);
}

}  // namespace
}  // namespace tarnwick
