// The commands that start a browser, with shell scripts standing in for it.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/commands_fixture.h"

namespace tarnwick {
namespace {

using testing::Commands;
using testing::kDashboardOpened;
using testing::kIdB;
using testing::kNow;
using testing::kStoreOpened;
using testing::wait_for_file;

// Names must match exactly: a case change, a surrounding blank, a prefix, an extra suffix, a
// hyphen, a newline or an empty name gets no answer. No chrome script exists, so the two commands
// that open a browser start the opener.
TEST_F(Commands, OnlyTheFiveExactNamesAreHandled) {
  SharedAgent agent = agent_with(default_state());
  install_opener();
  for (const char* name : {"agent_status", "abandon_focus", "extension_status", "open_dashboard",
                           "prepare_extension_install"}) {
    EXPECT_EQ(run(name, agent).size(), 1u) << name;
    if (std::string_view(name).starts_with("open") || std::string_view(name).starts_with("prep")) {
      // The record is awaited and removed so the next command's start is not confused with this
      // one.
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

TEST_F(Commands, OpenDashboardOpensTheFoundExtensionsDashboard) {
  install_extension(kIdB);
  install_chrome();
  // The agent is null because opening the dashboard needs no agent state.
  EXPECT_EQ(run("open_dashboard", nullptr), (std::vector<CommandAnswer>{{true, kDashboardOpened}}));
  // The leading "1" is the argument count, so the dashboard address arrives as a single argument.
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

// A chrome that exists but cannot be executed ends the attempt with its error, and the opener is
// not tried. Once both scripts are removed, the opener's missing-file error is answered. No
// opener.args file ever appears.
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
