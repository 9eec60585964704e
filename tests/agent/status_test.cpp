/*
 * Checks build_status, which turns an agent state and a time into a status, and serialize_status,
 * which writes that status as JSON with a fixed member order. The mode, enforce and canQuit fields
 * are worked out from the session and the clock, and the stored enforce flag is ignored.
 * blockedApps lists app events newest first and skips agent events. serialize_status_of must write
 * the same text as building a status and then serializing it.
 */
#include "agent/status.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/agent_state.h"

namespace tarnwick {
namespace {

// The whole string is compared, so member order, the platform, port 4517, intervalMs 1500 and
// every null or empty default are fixed.
TEST(Status, DefaultStateStatusIsExact) {
  EXPECT_EQ(serialize_status(build_status(default_state())),
            R"({"ok":true,"platform":"windows","enforce":false,"agentMode":"standard",)"
            R"("canQuit":true,"helperInstalled":false,"port":4517,"intervalMs":1500,)"
            R"("session":null,"sceneName":null,"appRules":[],"blockedApps":[],"eventCount":0,)"
            R"("events":[],"lastAction":"idle","lastScan":null})");
}

TEST(Status, BlockedAppsSkipAbandonEventsAndStopAtTwenty) {
  AgentState state;
  // 25 app events p0 to p24 come first, then 3 agent abandon events at the end. Newest-first from
  // p24, twenty app entries stop at p5, and the abandon events are skipped, while status.state
  // keeps all 28 events.
  for (int i = 0; i < 25; ++i) {
    state.events.push_back(
        {"e", "s", "app", "R", "p" + std::to_string(i), 1, i % 2 ? "closed" : "detected", "1"});
  }
  for (int i = 0; i < 3; ++i) {
    state.events.push_back({"e", "s", "agent", "Abandon Session", "debug", 1, "abandoned", "1"});
  }
  auto status = build_status(state, 0);
  ASSERT_EQ(status.blockedApps.size(), 20u);
  EXPECT_EQ(status.blockedApps.front().processName, "p24");
  EXPECT_EQ(status.blockedApps.back().processName, "p5");
  EXPECT_EQ(status.state.events.size(), 28u);
}

TEST(Status, ModeComesFromTheClockAndBothWritersAgree) {
  const TimeMs now = 10'000;
  struct Case {
    std::optional<std::string> level;
    TimeMs end_at;
    bool stored_enforce;
    std::string_view expected;
  };
  // In every case canQuit is the opposite of the computed enforce, and the stored flag is set
  // against the result to show it has no effect. A "deadlock" session ending at now has ended, so
  // it gives "standard".
  const Case cases[] = {
      {"deadlock", now + 1, false, R"("enforce":true,"agentMode":"strict","canQuit":false)"},
      {"light", now + 1, false, R"("enforce":true,"agentMode":"standard","canQuit":false)"},
      {std::nullopt, now + 1, true, R"("enforce":false,"agentMode":"debug","canQuit":true)"},
      {"deadlock", now, true, R"("enforce":false,"agentMode":"standard","canQuit":true)"},
  };
  for (const Case& c : cases) {
    AgentState state;
    state.activeSession = FocusSession{};
    state.activeSession->forceLevel = c.level;
    state.activeSession->endAt = c.end_at;
    state.scene = SceneInfo{};
    state.scene->name = "Deep work";
    state.enforce = c.stored_enforce;
    const std::string written = serialize_status(build_status(state, now));
    EXPECT_NE(written.find(c.expected), std::string::npos) << written;
    EXPECT_NE(written.find(R"("sceneName":"Deep work")"), std::string::npos) << written;
    // Both ways of writing the status must give identical text.
    EXPECT_EQ(written, serialize_status_of(state, now));
  }
}

}  // namespace
}  // namespace tarnwick
