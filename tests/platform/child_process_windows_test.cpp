// The Windows child processes, against the stand-in "tasklist" and "taskkill" that the build
// puts beside this program (where a bare program name is looked for first).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/child_process_windows.h"
#include "platform/files.h"
#include "platform/process_self.h"
#include "platform/process_table.h"
#include "support/scratch_folder.h"
#include "platform/spawn.h"

namespace tarnwick {
namespace {

using testing::EnvOverride;
using testing::ScratchFolder;

class WindowsChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    kill_log = platform::join_path(dir.path(), "taskkill.log");
    env.set("TARNWICK_STANDIN_TASKKILL_LOG", kill_log);
    env.set("TARNWICK_STANDIN_TASKKILL_EXIT", std::nullopt);
  }
  std::string kill_lines() { return platform::read_whole_file(kill_log).value_or(""); }

  ScratchFolder dir;
  EnvOverride env;
  std::string kill_log;
};

TEST_F(WindowsChildren, TheProcessListIsTasklistsCsvOutput) {
  const std::string rows = platform::join_path(dir.path(), "rows.csv");
  const std::string args = platform::join_path(dir.path(), "tasklist.args");
  ASSERT_TRUE(platform::append_to_file(
      rows,
      "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
      "\"Media Player.exe\",\"4242\",\"Console\",\"1\",\"10,240 K\"\r\n"
      "INFO: a line that is no process row\r\n"
      "\"Chat \"\"Beta\"\".exe\",\"77\",\"Console\",\"1\",\"1,024 K\"\r\n"));
  env.set("TARNWICK_STANDIN_TASKLIST", rows);
  env.set("TARNWICK_STANDIN_TASKLIST_ARGS", args);
  auto listed = platform::system_process_table().list_processes().processes;
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1].name, "Media Player.exe");
  EXPECT_EQ(listed[1].path, "Media Player.exe");
  EXPECT_EQ(listed[1].pid, 4242u);
  EXPECT_EQ(listed[2].name, "Chat \"Beta\".exe");
  EXPECT_EQ(listed[2].pid, 77u);
  // What it printed on standard error is not part of the list.
  EXPECT_EQ(platform::read_whole_file(args), "/fo\ncsv\n/nh\n");
}

TEST_F(WindowsChildren, EndingAProcessRunsTaskkillAndReadsItsExitStatus) {
  auto table = platform::system_process_table();
  EXPECT_TRUE(table.kill_process_tree({}, 4242));
  env.set("TARNWICK_STANDIN_TASKKILL_EXIT", "128");  // taskkill's status for "not found"
  EXPECT_FALSE(table.kill_process_tree({}, 77));
  EXPECT_EQ(kill_lines(), "/PID|4242|/T|/F\n/PID|77|/T|/F\n");
  // The agent itself is never handed over.
  EXPECT_FALSE(table.kill_process_tree({}, platform::own_process_id()));
  EXPECT_EQ(kill_lines(), "/PID|4242|/T|/F\n/PID|77|/T|/F\n");
}

TEST_F(WindowsChildren, ArgumentsArriveUnchangedThroughTheCommandLine) {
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
  auto code = platform::run_and_wait("taskkill", args);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
  std::string expected;
  for (std::size_t i = 0; i < args.size(); ++i) expected += (i ? "|" : "") + args[i];
  EXPECT_EQ(kill_lines(), expected + "\n");
}

TEST_F(WindowsChildren, StartWithoutWaitingAndItsErrorText) {
  ASSERT_TRUE(platform::start_detached("taskkill", {"/C", "start", "", "https://example.test/"}));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (kill_lines().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(kill_lines(), "/C|start||https://example.test/\n");

  auto missing = platform::start_detached("tarnwick-no-such-program", {"x"});
  ASSERT_FALSE(missing);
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

TEST(WindowsProgramLookup, BareNamesNeverComeFromTheWorkingFolder) {
  ScratchFolder dir;
  const std::string planted = platform::join_path(dir.path(), "tarnwick-planted.exe");
  ASSERT_TRUE(platform::append_to_file(planted, "MZ"));
  wchar_t saved[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_GT(n, 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(std::filesystem::path(dir.path()).wstring().c_str()));
  auto found = platform::resolve_program("tarnwick-planted");
  SetCurrentDirectoryW(saved);
  EXPECT_EQ(found, std::nullopt);
  // The stand-ins beside this program come first; system tools are found in the system folder.
  auto own = platform::resolve_program("taskkill");
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->ends_with("taskkill.exe")) << *own;
  auto cmd = platform::resolve_program("cmd");
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(cmd->ends_with("cmd.exe")) << *cmd;
  EXPECT_EQ(platform::resolve_program("C:\\Tools\\x.exe"), "C:\\Tools\\x.exe");
}

}  // namespace
}  // namespace tarnwick
