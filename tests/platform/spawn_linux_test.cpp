#include "platform/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace tarnwick::platform {
namespace {

using testing::ScratchFolder;
using testing::wait_for_file;
using testing::write_file;
using testing::write_recording_script;

std::string recorded(const std::vector<std::string>& args) {
  std::string text = std::to_string(args.size()) + "\n";
  for (const auto& arg : args) text += arg + "\n";
  return text;
}

TEST(OsErrorText, IsTheSystemMessageWithTheNumber) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(StartDetached, HandsEveryArgumentOverUnchangedWithoutAShell) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"https://chromewebstore.google.com/detail/tarnwick-mvp/hcpnekagmobjdlfihpagmcnkeoblfjdi"},
      {"two words", ""},
      {"a;touch injected", "$(touch injected)", "`touch injected`", "x|y&z", "'\"*"},
  };
  for (const auto& args : cases) {
    ScratchFolder dir;
    write_recording_script(dir / "program", dir / "record");
    auto started = start_detached(dir / "program", args);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(wait_for_file(dir / "record"), recorded(args));
    EXPECT_FALSE(std::filesystem::exists(dir / "injected"));
  }
}

TEST(StartDetached, ReportsTheStartErrorOfTheProgram) {
  ScratchFolder dir;
  write_recording_script(dir / "not-executable", dir / "record", false);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {dir / "not-executable", "Permission denied (os error 13)"},
      {dir / "folder", "Permission denied (os error 13)"},
      {dir / "missing", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto started = start_detached(c.program, {"x"});
    ASSERT_FALSE(started.ok()) << c.program;
    EXPECT_EQ(started.error(), c.error) << c.program;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "record"));
}

TEST(StartDetached, LooksBareNamesUpOnPath) {
  ScratchFolder dir;
  write_recording_script(dir / "bin/opener", dir / "record");
  testing::EnvOverride env;
  env.set("PATH", "/nonexistent::" + (dir / "bin") + ":/usr/bin:/bin");
  auto started = start_detached("opener", {"address"});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(wait_for_file(dir / "record"), recorded({"address"}));

  auto missing = start_detached("tarnwick-no-such-opener", {"address"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// Puts the working folder back when the test ends.
struct WorkingFolder {
  explicit WorkingFolder(const std::string& path) : saved(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingFolder() { std::filesystem::current_path(saved); }
  std::filesystem::path saved;
};

TEST(StartDetached, NeverRunsAProgramFromTheWorkingFolder) {
  ScratchFolder dir;
  write_recording_script(dir / "xdg-open", dir / "record");
  write_recording_script(dir / "bin/xdg-open", dir / "record");
  WorkingFolder here(dir.path());
  testing::EnvOverride env;
  for (const char* path : {".:/nonexist", "/nonexist::", "bin:/nonexist", "./bin"}) {
    env.set("PATH", path);
    EXPECT_EQ(find_on_path("xdg-open"), std::nullopt) << path;
    auto started = start_detached("xdg-open", {"address"});
    ASSERT_FALSE(started.ok()) << path;
    EXPECT_EQ(started.error(), "No such file or directory (os error 2)") << path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "record"));
}

TEST(StartDetached, LeavesNoChildOfOursBehind) {
  ScratchFolder dir;
  write_file(dir / "program", "#!/bin/sh\nsleep 0.2\n: > '" + (dir / "done") + "'\n");
  ::chmod((dir / "program").c_str(), 0755);
  ASSERT_TRUE(start_detached(dir / "program", {}).ok());
  ASSERT_TRUE(wait_for_file(dir / "done"));
  // The program is no child of ours: there is nothing to reap, so no zombie can stay.
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(StartDetached, KeepsTheAgentsOwnDescriptorsFromTheProgram) {
  ScratchFolder dir;
  int own = ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0644);  // deliberately inheritable
  ASSERT_GE(own, 3);
  write_file(dir / "program", "#!/bin/sh\nif [ -e /proc/$$/fd/" + std::to_string(own) +
                                  " ]; then r=open; else r=closed; fi\n[ -e /proc/$$/fd/1 ] && "
                                  "r=\"$r stdout\"\necho \"$r\" > '" +
                                  (dir / "record.part") + "'\nmv '" + (dir / "record.part") +
                                  "' '" + (dir / "record") + "'\n");
  ::chmod((dir / "program").c_str(), 0755);
  ASSERT_TRUE(start_detached(dir / "program", {}).ok());
  EXPECT_EQ(wait_for_file(dir / "record"), "closed stdout\n");
  ::close(own);
}

TEST(StartDetached, GivesTheProgramTheDefaultHangUpThatTheAgentIgnores) {
  ScratchFolder dir;
  auto before = ::signal(SIGHUP, SIG_IGN);
  // The program records the mask of the signals it ignores; SIGHUP is its lowest bit.
  write_file(dir / "program", "#!/bin/sh\nawk '/^SigIgn:/ { print $2 }' /proc/$$/status > '" +
                                  (dir / "record.part") + "'\nmv '" + (dir / "record.part") +
                                  "' '" + (dir / "record") + "'\n");
  ::chmod((dir / "program").c_str(), 0755);
  ASSERT_TRUE(start_detached(dir / "program", {}).ok());
  const auto mask = wait_for_file(dir / "record");
  ::signal(SIGHUP, before);
  ASSERT_TRUE(mask && !mask->empty());
  EXPECT_EQ(std::stoull(*mask, nullptr, 16) & 1, 0u) << *mask;
}

TEST(FindOnPath, TakesTheFirstExecutableRegularFile) {
  ScratchFolder dir;
  write_recording_script(dir / "a/tool", dir / "record", false);
  std::filesystem::create_directories(dir / "b/tool");
  write_recording_script(dir / "c/tool", dir / "record");
  write_recording_script(dir / "d/tool", dir / "record");
  testing::EnvOverride env;
  env.set("PATH", (dir / "a") + ":" + (dir / "b") + "::" + (dir / "c") + ":" + (dir / "d"));
  EXPECT_EQ(find_on_path("tool"), dir / "c/tool");
  EXPECT_EQ(find_on_path("other"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::platform
