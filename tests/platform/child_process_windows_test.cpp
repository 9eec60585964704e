// The Windows child processes, against a stand-in that records its arguments, handed over by
// its full path.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process_windows.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process_self.h"
#include "platform/process_table.h"
#include "platform/spawn.h"
#include "platform/utf16_windows.h"
#include "support/child_run_windows.h"
#include "support/scratch_folder.h"

namespace tarnwick {
namespace {

using testing::EnvOverride;
using testing::ScratchFolder;

class WindowsChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    log = platform::join_path(dir.path(), "standin.log");
    env.set("TARNWICK_STANDIN_LOG", log);
    env.set("TARNWICK_STANDIN_EXIT", std::nullopt);
  }
  // An absent log reads as empty, so the polling loops below treat "not written yet" and "empty"
  // alike.
  std::string logged() { return platform::read_whole_file(log).value_or(""); }

  ScratchFolder dir;
  EnvOverride env;
  std::string log;
  const std::string standin = TARNWICK_ARGS_STANDIN;
};

TEST_F(WindowsChildren, ArgumentsArriveUnchangedThroughTheCommandLine) {
  // Each value is one that Windows command-line quoting must handle: an empty argument, spaces,
  // inner quotes, a trailing backslash before the closing quote, runs of backslashes and a tab.
  const std::vector<std::string> args = {
      "",
      "plain",
      "two words",
      "say \"hi\"",
      "C:\\Program Files\\",
      "a\\\\b",
      "\\\"",
      "tab\there",
      "chrome-extension://hcpnekagmobjdlfihpagmcnkeoblfjdi/dashboard.html"};
  auto run = testing::run_captured(standin, args);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0u);
  std::string expected;
  // For example, {"", "plain"} gives "|plain": the empty first argument still takes its place
  // before the separator.
  for (std::size_t i = 0; i < args.size(); ++i) expected += (i ? "|" : "") + args[i];
  EXPECT_EQ(logged(), expected + "\n");
}

TEST_F(WindowsChildren, StartWithoutWaitingAndItsErrorText) {
  ASSERT_TRUE(platform::start_detached(standin, {"/C", "start", "", "https://example.test/"}));
  // start_detached returns without waiting for the child, so the log is polled every 20 ms for up
  // to 10 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (logged().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(logged(), "/C|start||https://example.test/\n");

  auto missing = platform::start_detached("tarnwick-no-such-program", {"x"});
  ASSERT_FALSE(missing);
  // Error code 2 is the system's file-not-found. The text must carry a reason before the code and
  // stay on one line.
  EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();
  EXPECT_GT(missing.error().size(), std::string(" (os error 2)").size());
  EXPECT_EQ(missing.error().find('\n'), std::string::npos);

  // A folder where the program should be cannot start, with the system's reason.
  const std::string folder = platform::join_path(dir.path(), "chrome.exe");
  ASSERT_TRUE(platform::create_folders(folder));
  auto not_a_program = platform::start_detached(folder, {"x"});
  ASSERT_FALSE(not_a_program);
  EXPECT_TRUE(not_a_program.error().find(" (os error ") != std::string::npos);
}

TEST_F(WindowsChildren, TheExitStatusIsTheProgramsOwn) {
  env.set("TARNWICK_STANDIN_EXIT", "128");
  auto run = testing::run_captured(standin, {"y"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 128u);
  // A program that cannot start gives no exit code at all, rather than a made-up one.
  EXPECT_EQ(testing::run_captured("tarnwick-no-such-program", {}), std::nullopt);
}

// Runs the lookup with the working folder set to `folder`.
std::optional<std::string> resolve_from(const std::string& folder, const std::string& program) {
  // If the working folder cannot be read or changed, "(no cd)" is returned, so that every
  // expectation fails visibly instead of searching the wrong folder.
  wchar_t saved[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, saved);
  if (n == 0 || !SetCurrentDirectoryW(platform::widen(folder).c_str())) return "(no cd)";
  auto found = platform::resolve_program(program);
  SetCurrentDirectoryW(saved);
  return found;
}

TEST(WindowsProgramLookup, BareNamesComeFromTheSystemFoldersAndAbsolutePathEntriesOnly) {
  ScratchFolder dir;
  EnvOverride env;
  // Planted in the working folder, beside this program, and in relative PATH entries.
  const std::string planted = "tarnwick-planted";
  std::filesystem::path own(platform::widen(TARNWICK_ARGS_STANDIN));
  const std::string beside_me = platform::narrow(
      (own.parent_path().parent_path() / (platform::widen(planted) + L".exe")).wstring());
  ASSERT_TRUE(testing::append_to_file(beside_me, "MZ"));
  ASSERT_TRUE(testing::append_to_file(platform::join_path(dir.path(), planted + ".exe"), "MZ"));
  ASSERT_TRUE(platform::create_folders(platform::join_path(dir.path(), "bin")));
  ASSERT_TRUE(
      testing::append_to_file(platform::join_path(dir.path(), "bin\\" + planted + ".exe"), "MZ"));
  // Relative entries, an empty entry and the driveless \bin are all skipped, so none of the three
  // planted copies is found.
  env.set("PATH", std::string(".;bin;;\\bin"));
  EXPECT_EQ(resolve_from(dir.path(), planted), std::nullopt);
  DeleteFileW(platform::widen(beside_me).c_str());

  // An absolute PATH entry is searched, after the system folders.
  const std::string tools = platform::join_path(dir.path(), "tools");
  ASSERT_TRUE(platform::create_folders(tools));
  ASSERT_TRUE(testing::append_to_file(platform::join_path(tools, planted + ".exe"), "MZ"));
  env.set("PATH", ".;" + tools);
  // With "." still skipped, the absolute entry is where the program is found.
  EXPECT_EQ(resolve_from(dir.path(), planted), platform::join_path(tools, planted + ".exe"));
  auto cmd = resolve_from(dir.path(), "cmd");
  ASSERT_TRUE(cmd);
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  // cmd is found in the system folder even though PATH names only the scratch folders.
  EXPECT_EQ(*cmd, platform::join_path(platform::narrow(std::wstring_view(system, n)), "cmd.exe"));
  // A path that is already absolute comes back as given.
  EXPECT_EQ(platform::resolve_program("C:\\Tools\\x.exe"), "C:\\Tools\\x.exe");

  // The system's own Windows folder comes before PATH: the help viewer lives only there.
  ASSERT_TRUE(testing::append_to_file(platform::join_path(tools, "hh.exe"), "MZ"));
  wchar_t windows[MAX_PATH];
  n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  const std::string viewer =
      platform::join_path(platform::narrow(std::wstring_view(windows, n)), "hh.exe");
  ASSERT_TRUE(platform::is_regular_file(viewer));
  // The copy planted in tools is passed over because the Windows folder is searched first.
  EXPECT_EQ(resolve_from(dir.path(), "hh"), viewer);
}

TEST_F(WindowsChildren, StartedProgramsGetTheEnvironmentAsItWasBeforeOwnChanges) {
  env.set("TARNWICK_OWN_ADDED", std::nullopt);
  env.set("TARNWICK_OWN_REPLACED", "before");
  env.set("TARNWICK_OWN_KEPT", "user's");
  // The last argument decides whether an existing value is replaced. ADDED was unset, so it takes
  // "1", while KEPT keeps the user's value.
  platform::set_own_env("TARNWICK_OWN_ADDED", "1", false);
  platform::set_own_env("TARNWICK_OWN_REPLACED", "0", true);
  platform::set_own_env("tarnwick_own_replaced", "2", true);  // the same name for the system
  platform::set_own_env("TARNWICK_OWN_KEPT", "0", false);
  EXPECT_EQ(platform::get_env("TARNWICK_OWN_ADDED"), "1");
  EXPECT_EQ(platform::get_env("TARNWICK_OWN_REPLACED"), "2");
  EXPECT_EQ(platform::get_env("TARNWICK_OWN_KEPT"), "user's");
  // Set the ordinary way: reaches the program as it is.
  env.set("TARNWICK_STANDIN_ENV", "1");
  ASSERT_TRUE(platform::start_detached(
      standin, {"TARNWICK_OWN_ADDED", "TARNWICK_OWN_REPLACED", "TARNWICK_OWN_KEPT"}));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (logged().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child sees ADDED as absent (a bare name) and REPLACED as it was before either own change,
  // so own changes stay in this process only.
  EXPECT_EQ(logged(), "TARNWICK_OWN_ADDED|TARNWICK_OWN_REPLACED=before|TARNWICK_OWN_KEPT=user's\n");
}

}  // namespace
}  // namespace tarnwick
