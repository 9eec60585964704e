/*
 * Shared setup for the command tests: the expected JSON answers, a builder for the abandon event's
 * JSON, and the Commands fixture, which ties a CommandContext to one scratch folder. The context's
 * profile base, browser candidates and clock are lambdas read when a command runs. A test can
 * therefore reassign them, or create the files they point at, after construction. run passes "{}"
 * as the arguments and collects the handler's answers.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/storage.h"
#include "platform/process_self.h"
#include "shell/browser_launch.h"
#include "shell/commands.h"
#include "shell/profile_tree.h"
#include "shell/session_fixture.h"

namespace tarnwick::testing {

// These are compared byte for byte, so member order and the absence of spaces matter.
inline const std::string kNoSession =
    R"({"ok":true,"message":"There is no active focus session."})";
inline const std::string kAbandoned =
    R"({"ok":true,"message":"Focus session abandoned. App blocking stopped and the event was recorded."})";
inline const std::string kDashboardOpened =
    R"({"message":"Opened the Chrome extension Dashboard. Website blocking runs from there.","needsInstall":false,"extensionPath":null})";
inline const std::string kStoreOpened =
    R"({"message":"Chrome extension not detected. Opened the Chrome Web Store install page. Click Dashboard again after installing.","needsInstall":true,"extensionPath":null})";
inline const std::string kDefaultStatus =
    R"({"ok":true,"platform":"windows","enforce":false,"agentMode":"standard","canQuit":true,"helperInstalled":false,"port":4517,"intervalMs":1500,"session":null,"sceneName":null,"appRules":[],"blockedApps":[],"eventCount":0,"events":[],"lastAction":"idle","lastScan":null})";

// The id embeds id_time and createdAt holds created_at, both as decimal text; with id_time = kNow
// the id is "event-<kNow>-abandon". pid is the test process's own id.
inline std::string abandon_event_json(const std::string& session_id, const std::string& raw_value,
                                      TimeMs id_time, TimeMs created_at) {
  return R"({"id":"event-)" + time_to_decimal(id_time) + R"(-abandon","sessionId":")" + session_id +
         R"(","targetType":"agent","targetName":"Abandon Session","rawValue":")" + raw_value +
         R"(","pid":)" + std::to_string(platform::own_process_id()) +
         R"(,"action":"abandoned","createdAt":")" + time_to_decimal(created_at) + R"("})";
}

// A data folder, a profile base folder and fake browsers, all in one scratch folder.
class Commands : public ::testing::Test {
 protected:
  Commands() {
    context.profile_base = [this] { return dir / "profiles"; };
    context.browsers = [this] {
      // There is one executable candidate, dir/chrome, and the opener dir/opener with no
      // arguments. Neither exists until install_chrome or install_opener writes it.
      return platform::BrowserCandidates{{dir / "chrome"}, dir / "opener", {}};
    };
    context.clock = [] { return kNow; };
  }

  SharedAgent agent_with(AgentState state) {
    // Saved state and events go under dir/data, which the tests check for written files.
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
    // A Default profile's Preferences naming the extension "Tarnwick" under the given id is what
    // the profile search finds.
    write_file(dir / "profiles/Default/Preferences", preferences({member(id, named("Tarnwick"))}));
  }
  void install_chrome(bool executable = true) {
    // Passing false leaves the script non-executable, which the launch-failure tests use.
    write_recording_script(dir / "chrome", dir / "chrome.args", executable);
  }
  void install_opener() { write_recording_script(dir / "opener", dir / "opener.args"); }

  ScratchFolder dir;
  CommandContext context;
};

}  // namespace tarnwick::testing
