/*
 * Pins the exact text the record writers produce. The pretty state form uses two spaces of
 * indentation per depth, a space after each colon and null for absent values. The compact session
 * form has no whitespace.
 */
#include "agent/record_write.h"

#include <gtest/gtest.h>

#include "agent/agent_state.h"

namespace tarnwick {
namespace {

TEST(RecordWrite, DefaultStatePrettyIsNineLines) {
  // Every key is written in a fixed order even when null or empty, and an empty array stays on one
  // line as [].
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

TEST(RecordWrite, NestedRecordsIndentByDepth) {
  AgentState state;
  state.appRules.push_back({std::nullopt, "Chat", {}, {"com.chat"}});
  state.events.push_back({"event-1-2", "s", "app", "Chat", "chat.exe", 2, "closed", "1"});
  state.lastScan = TimeMs{5};
  // An array holding items opens on its key's line, puts each item one level deeper and closes at
  // the key's indent.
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

TEST(RecordWrite, CompactSessionHasEveryKeyAndFullTimes) {
  FocusSession s;
  s.id = "a";
  s.sceneName = "Deep";
  s.startAt = 0;
  // An endAt past 64 bits is written with all its digits.
  s.endAt = (TimeMs{1} << 64) + 1;
  std::string out;
  JsonWriter w(out, false);
  write_focus_session(w, s);
  EXPECT_EQ(out,
            "{\"id\":\"a\",\"sceneId\":null,\"sceneName\":\"Deep\",\"task\":null,"
            "\"forceLevel\":null,\"intervention\":null,\"startAt\":0,"
            "\"endAt\":18446744073709551617}");
}

}  // namespace
}  // namespace tarnwick
