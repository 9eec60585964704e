/*
 * Tests the agent_status, abandon_focus and extension_status commands through the Commands
 * fixture. agent_status reports a status worked out from the session and the clock, without
 * changing state. abandon_focus with a session records an abandon event, clears the session and
 * enforcement, and writes events.jsonl and agent-state.json under data. Without a session it
 * changes and writes nothing. A poisoned lock throws AgentPoisoned before any answer, while a
 * missing agent gets an error answer.
 */
#include "shell/commands.h"

#include <gtest/gtest.h>

#include "agent/record_write.h"
#include "shell/commands_fixture.h"

namespace tarnwick {
namespace {

using testing::abandon_event_json;
using testing::Commands;
using testing::kAbandoned;
using testing::kDefaultStatus;
using testing::kIdB;
using testing::kNoSession;
using testing::kNow;
using testing::session_with;

TEST_F(Commands, AgentStatusIsTheStatusObject) {
  SharedAgent agent = agent_with(default_state());
  EXPECT_EQ(run("agent_status", agent), (std::vector<CommandAnswer>{{true, kDefaultStatus}}));

  // Enforcement is decided from the session and the clock, not from the stored flag.
  AgentState state;
  // The stored flag says no enforcement while a strict session runs. The status still reports
  // enforce true, mode strict and canQuit false, and leaves the state untouched.
  state.activeSession = session_with("deadlock", kNow + 60'000);
  state.enforce = false;
  SharedAgent strict = agent_with(state);
  auto answers = run("agent_status", strict);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].text.find(R"("enforce":true,"agentMode":"strict","canQuit":false)"),
            std::string::npos)
      << answers[0].text;
  EXPECT_EQ(*lock_state(strict), state);
}

TEST_F(Commands, AbandonWithoutASessionChangesAndWritesNothing) {
  AgentState state;
  state.lastAction = "matched-2";
  // A scene and a last action alone give abandon nothing to act on.
  state.scene = SceneInfo{std::nullopt, "Deep work", 25, "standard", std::nullopt};
  SharedAgent agent = agent_with(state);
  EXPECT_EQ(run("abandon_focus", agent), (std::vector<CommandAnswer>{{true, kNoSession}}));
  EXPECT_EQ(*lock_state(agent), state);
  // Neither the state file nor the event log is created when there is no session.
  EXPECT_FALSE(std::filesystem::exists(dir / "data/agent-state.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data/events.jsonl"));
}

TEST_F(Commands, AbandonRecordsTheEventClearsTheSessionAndSaves) {
  struct Case {
    const char* what;
    std::optional<std::string> force_level;
    TimeMs end_at;
    std::string raw_value;
  };
  // rawValue follows the force level: "standard" gives "standard", "deadlock" gives "strict", and
  // "relaxed" or none gives "debug". A strict session whose end equals now is expected as
  // "standard".
  const Case cases[] = {
      {"standard before its end", "standard", kNow + 60'000, "standard"},
      {"strict before its end", "deadlock", kNow + 60'000, "strict"},
      {"debug", "relaxed", kNow + 60'000, "debug"},
      {"no force level", std::nullopt, kNow + 60'000, "debug"},
      {"strict past its end, not yet cleared", "deadlock", kNow, "standard"},
  };
  for (const auto& c : cases) {
    // The data folder is cleared each round, so the files hold only this case's writes.
    std::filesystem::remove_all(dir / "data");
    AgentState state;
    state.activeSession = session_with(c.force_level, c.end_at, "s-42");
    state.scene = SceneInfo{"scene-1", "Deep work", 25, c.force_level, std::nullopt};
    state.appRules = {AppRule{"r1", "Games", {"game.exe"}, {}}};
    state.enforce = true;
    state.lastAction = "active-clear";
    state.lastScan = kNow - 500;
    SharedAgent agent = agent_with(state);
    // The clock moves on between the id and the creation time; the id's reading comes first.
    TimeMs tick = kNow;
    context.clock = [&tick] { return tick++; };

    EXPECT_EQ(run("abandon_focus", agent), (std::vector<CommandAnswer>{{true, kAbandoned}}))
        << c.what;

    const std::string event = abandon_event_json("s-42", c.raw_value, kNow, kNow + 1);
    AgentState after = *lock_state(agent);
    ASSERT_EQ(after.events.size(), 1u) << c.what;
    // The event is compared in serialized form, which also checks the id and the createdAt
    // readings.
    EXPECT_EQ(serialize_event(after.events[0]), event) << c.what;
    EXPECT_EQ(after.activeSession, std::nullopt) << c.what;
    EXPECT_FALSE(after.enforce) << c.what;
    EXPECT_EQ(after.lastAction, "session-abandoned") << c.what;
    // Abandoning touches only the session, the enforce flag, the last action and the events; the
    // scene, rules and last scan stay as they were.
    EXPECT_EQ(after.scene, state.scene) << c.what;
    EXPECT_EQ(after.appRules, state.appRules) << c.what;
    EXPECT_EQ(after.lastScan, state.lastScan) << c.what;
    EXPECT_EQ(testing::read_file(dir / "data/events.jsonl"), event + "\n") << c.what;
    // The state file must equal the pretty serialization of the state after the abandon.
    EXPECT_EQ(testing::read_file(dir / "data/agent-state.json"), serialize_state_pretty(after))
        << c.what;
  }
}

TEST_F(Commands, AbandonKeepsEveryEventAndTheStatusKeepsTheScene) {
  AgentState state;
  state.activeSession = session_with("standard", kNow + 60'000, "s-1");
  state.scene = SceneInfo{std::nullopt, "Deep work", std::nullopt, std::nullopt, std::nullopt};
  state.appRules = {AppRule{"r1", "Games", {"game.exe"}, {}}};
  // 200 earlier events with pids 1 to 200. After the abandon there are 201, with the first one
  // kept, so nothing is dropped at this size.
  for (std::uint32_t pid = 1; pid <= 200; ++pid) {
    state.events.push_back(
        make_app_event("s-0", "Games", "game.exe", pid, true, [] { return kNow; }));
  }
  SharedAgent agent = agent_with(state);
  ASSERT_EQ(run("abandon_focus", agent).size(), 1u);
  {
    auto guard = lock_state(agent);
    ASSERT_EQ(guard->events.size(), 201u);
    EXPECT_EQ(guard->events.front(), state.events.front());
    EXPECT_EQ(guard->events.back().action, "abandoned");
  }
  auto status = run("agent_status", agent);
  ASSERT_EQ(status.size(), 1u);
  for (
      const char* part :
      {R"("session":null,"sceneName":"Deep work","appRules":[{"id":"r1","label":"Games","processNames":["game.exe"],"bundleIds":[]}])",
       R"("eventCount":201,)", R"("lastAction":"session-abandoned")"}) {
    EXPECT_NE(status[0].text.find(part), std::string::npos) << part << "\n" << status[0].text;
  }
  // A second abandon finds no session.
  EXPECT_EQ(run("abandon_focus", agent), (std::vector<CommandAnswer>{{true, kNoSession}}));
}

TEST_F(Commands, APoisonedLockIsNotAnswered) {
  AgentState state;
  state.activeSession = session_with("standard", kNow + 60'000);
  SharedAgent agent = agent_with(state);
  testing::poison(agent);
  for (const char* name : {"agent_status", "abandon_focus"}) {
    int answers = 0;
    // The handler throws before calling the answer callback, so no answer is ever sent.
    EXPECT_THROW(invoke_handler(
                     name, "{}", &agent, [&](CommandAnswer) { ++answers; }, context),
                 AgentPoisoned)
        << name;
    EXPECT_EQ(answers, 0) << name;
  }
  // Nothing is written under data when the lock is poisoned.
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
  // The commands without state still run.
  EXPECT_EQ(run("extension_status", agent).size(), 1u);
}

TEST_F(Commands, StateCommandsWithoutManagedStateAnswerAnError) {
  for (const char* name : {"agent_status", "abandon_focus"}) {
    // Without an agent, the state commands answer with ok false rather than throwing.
    auto answers = run(name, nullptr);
    ASSERT_EQ(answers.size(), 1u) << name;
    EXPECT_FALSE(answers[0].ok) << name;
  }
  EXPECT_EQ(run("extension_status", nullptr),
            (std::vector<CommandAnswer>{{true, R"({"installed":false,"extensionId":null})"}}));
}

TEST_F(Commands, ExtensionStatusSearchesAfreshEveryTime) {
  EXPECT_EQ(run("extension_status", nullptr),
            (std::vector<CommandAnswer>{{true, R"({"installed":false,"extensionId":null})"}}));
  install_extension(kIdB);
  EXPECT_EQ(run("extension_status", nullptr),
            (std::vector<CommandAnswer>{
                {true, R"({"installed":true,"extensionId":")" + kIdB + R"("})"}}));
  // A profile base of none means no profile is searched, so the extension is reported as not
  // installed again.
  context.profile_base = [] { return std::nullopt; };
  EXPECT_EQ(run("extension_status", nullptr),
            (std::vector<CommandAnswer>{{true, R"({"installed":false,"extensionId":null})"}}));
}

}  // namespace
}  // namespace tarnwick
