#include "shell/commands.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/record_write.h"
#include "agent/storage.h"
#include "shell/browser_launch.h"
#include "shell/extension_finder.h"
#include "shell/profile_tree.h"
#include "shell/session_fixture.h"

namespace tarnwick {
namespace {

using testing::kIdB;
using testing::kNow;
using testing::member;
using testing::named;
using testing::preferences;
using testing::ScratchFolder;
using testing::session_with;
using testing::wait_for_file;
using testing::write_file;
using testing::write_recording_script;

const std::string kNoSession = R"({"ok":true,"message":"There is no active focus session."})";
const std::string kAbandoned =
    R"({"ok":true,"message":"Focus session abandoned. App blocking stopped and the event was recorded."})";
const std::string kDashboardOpened =
    R"({"message":"Opened the Chrome extension Dashboard. Website blocking runs from there.","needsInstall":false,"extensionPath":null})";
const std::string kStoreOpened =
    R"({"message":"Chrome extension not detected. Opened the Chrome Web Store install page. Click Dashboard again after installing.","needsInstall":true,"extensionPath":null})";
const std::string kDefaultStatus =
    R"({"ok":true,"platform":"windows","enforce":false,"agentMode":"standard","canQuit":true,"helperInstalled":false,"port":4517,"intervalMs":1500,"session":null,"sceneName":null,"appRules":[],"blockedApps":[],"eventCount":0,"events":[],"lastAction":"idle","lastScan":null})";

std::string abandon_event_json(const std::string& session_id, const std::string& raw_value,
                               TimeMs id_time, TimeMs created_at) {
  return R"({"id":"event-)" + time_to_decimal(id_time) + R"(-abandon","sessionId":")" + session_id +
         R"(","targetType":"agent","targetName":"Abandon Session","rawValue":")" + raw_value +
         R"(","pid":)" + std::to_string(::getpid()) + R"(,"action":"abandoned","createdAt":")" +
         time_to_decimal(created_at) + R"("})";
}

// A data folder, a profile base folder and fake browsers, all in one scratch folder.
class Commands : public ::testing::Test {
 protected:
  Commands() {
    context.profile_base = [this] { return dir / "profiles"; };
    context.browsers = [this] {
      return platform::BrowserCandidates{{dir / "chrome"}, dir / "opener", {}};
    };
    context.clock = [] { return kNow; };
  }

  SharedAgent agent_with(AgentState state) {
    return SharedAgent(std::move(state), DataFolder{dir / "data"});
  }

  // Runs one command and gives its answers (there must be exactly one when handled).
  std::vector<CommandAnswer> run(std::string_view name, const SharedAgent* agent) {
    std::vector<CommandAnswer> answers;
    bool handled = invoke_handler(
        name, "{}", agent, [&](CommandAnswer a) { answers.push_back(std::move(a)); }, context);
    EXPECT_EQ(handled, !answers.empty()) << name;
    return answers;
  }
  std::vector<CommandAnswer> run(std::string_view name, const SharedAgent& agent) {
    return run(name, &agent);
  }

  void install_extension(const std::string& id) {
    write_file(dir / "profiles/Default/Preferences", preferences({member(id, named("Tarnwick"))}));
  }
  void install_chrome(bool executable = true) {
    write_recording_script(dir / "chrome", dir / "chrome.args", executable);
  }
  void install_opener() { write_recording_script(dir / "opener", dir / "opener.args"); }

  ScratchFolder dir;
  CommandContext context;
};

TEST_F(Commands, OnlyTheFiveExactNamesAreHandled) {
  SharedAgent agent = agent_with(default_state());
  install_opener();
  for (const char* name : {"agent_status", "abandon_focus", "extension_status", "open_dashboard",
                           "prepare_extension_install"}) {
    EXPECT_EQ(run(name, agent).size(), 1u) << name;
    if (std::string_view(name).starts_with("open") || std::string_view(name).starts_with("prep")) {
      EXPECT_TRUE(wait_for_file(dir / "opener.args")) << name;
      std::filesystem::remove(dir / "opener.args");
    }
  }
  for (const char* name :
       {"Agent_status", "AGENT_STATUS", "agent_status ", " agent_status", "agent_statu",
        "agent_status_x", "abandon-focus", "open_Dashboard", "extension_status\n", ""}) {
    EXPECT_TRUE(run(name, agent).empty()) << '"' << name << '"';
  }
}

TEST_F(Commands, AgentStatusIsTheStatusObject) {
  SharedAgent agent = agent_with(default_state());
  EXPECT_EQ(run("agent_status", agent), (std::vector<CommandAnswer>{{true, kDefaultStatus}}));

  // Enforcement is decided from the session and the clock, not from the stored flag.
  AgentState state;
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
  state.scene = SceneInfo{std::nullopt, "Deep work", 25, "standard", std::nullopt};
  SharedAgent agent = agent_with(state);
  EXPECT_EQ(run("abandon_focus", agent), (std::vector<CommandAnswer>{{true, kNoSession}}));
  EXPECT_EQ(*lock_state(agent), state);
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
  const Case cases[] = {
      {"standard before its end", "standard", kNow + 60'000, "standard"},
      {"strict before its end", "deadlock", kNow + 60'000, "strict"},
      {"debug", "relaxed", kNow + 60'000, "debug"},
      {"no force level", std::nullopt, kNow + 60'000, "debug"},
      {"strict past its end, not yet cleared", "deadlock", kNow, "standard"},
  };
  for (const auto& c : cases) {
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
    EXPECT_EQ(serialize_event(after.events[0]), event) << c.what;
    EXPECT_EQ(after.activeSession, std::nullopt) << c.what;
    EXPECT_FALSE(after.enforce) << c.what;
    EXPECT_EQ(after.lastAction, "session-abandoned") << c.what;
    EXPECT_EQ(after.scene, state.scene) << c.what;
    EXPECT_EQ(after.appRules, state.appRules) << c.what;
    EXPECT_EQ(after.lastScan, state.lastScan) << c.what;
    EXPECT_EQ(testing::read_file(dir / "data/events.jsonl"), event + "\n") << c.what;
    EXPECT_EQ(testing::read_file(dir / "data/agent-state.json"), serialize_state_pretty(after))
        << c.what;
  }
}

TEST_F(Commands, AbandonKeepsEveryEventAndTheStatusKeepsTheScene) {
  AgentState state;
  state.activeSession = session_with("standard", kNow + 60'000, "s-1");
  state.scene = SceneInfo{std::nullopt, "Deep work", std::nullopt, std::nullopt, std::nullopt};
  state.appRules = {AppRule{"r1", "Games", {"game.exe"}, {}}};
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
    EXPECT_THROW(invoke_handler(
                     name, "{}", &agent, [&](CommandAnswer) { ++answers; }, context),
                 AgentPoisoned)
        << name;
    EXPECT_EQ(answers, 0) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
  // The commands without state still run.
  EXPECT_EQ(run("extension_status", agent).size(), 1u);
}

TEST_F(Commands, StateCommandsWithoutManagedStateAnswerAnError) {
  for (const char* name : {"agent_status", "abandon_focus"}) {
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
  context.profile_base = [] { return std::nullopt; };
  EXPECT_EQ(run("extension_status", nullptr),
            (std::vector<CommandAnswer>{{true, R"({"installed":false,"extensionId":null})"}}));
}

TEST_F(Commands, OpenDashboardOpensTheFoundExtensionsDashboard) {
  install_extension(kIdB);
  install_chrome();
  EXPECT_EQ(run("open_dashboard", nullptr), (std::vector<CommandAnswer>{{true, kDashboardOpened}}));
  EXPECT_EQ(wait_for_file(dir / "chrome.args"), "1\n" + dashboard_address(kIdB) + "\n");
}

TEST_F(Commands, OpenDashboardOpensTheStoreWhenNotInstalled) {
  install_chrome();
  EXPECT_EQ(run("open_dashboard", nullptr), (std::vector<CommandAnswer>{{true, kStoreOpened}}));
  EXPECT_EQ(wait_for_file(dir / "chrome.args"), "1\n" + store_address() + "\n");
}

TEST_F(Commands, WithoutABrowserTheOpenerIsStarted) {
  install_extension(kIdB);
  install_opener();
  EXPECT_EQ(run("open_dashboard", nullptr), (std::vector<CommandAnswer>{{true, kDashboardOpened}}));
  EXPECT_EQ(wait_for_file(dir / "opener.args"), "1\n" + dashboard_address(kIdB) + "\n");
}

TEST_F(Commands, PrepareInstallOpensTheStoreEvenWhenInstalled) {
  install_extension(kIdB);
  install_chrome();
  EXPECT_EQ(run("prepare_extension_install", nullptr),
            (std::vector<CommandAnswer>{{true, kStoreOpened}}));
  EXPECT_EQ(wait_for_file(dir / "chrome.args"), "1\n" + store_address() + "\n");
}

TEST_F(Commands, ALaunchFailureIsAnsweredAsTheErrorText) {
  install_extension(kIdB);
  install_chrome(false);
  install_opener();
  const std::vector<CommandAnswer> denied{{false, "Permission denied (os error 13)"}};
  EXPECT_EQ(run("open_dashboard", nullptr), denied);
  EXPECT_EQ(run("prepare_extension_install", nullptr), denied);

  std::filesystem::remove(dir / "chrome");
  std::filesystem::remove(dir / "opener");
  const std::vector<CommandAnswer> missing{{false, "No such file or directory (os error 2)"}};
  EXPECT_EQ(run("open_dashboard", nullptr), missing);
  EXPECT_FALSE(std::filesystem::exists(dir / "opener.args"));
}

}  // namespace
}  // namespace tarnwick
