/*
 * Tests on Linux for start_detached, find_on_path, os_error_text and set_own_env. Most tests write
 * a small shell script into a scratch folder, start it through start_detached, then wait for the
 * file the script writes and compare it with the expected text. A start that fails is expected to
 * report the system message followed by "(os error N)". Tests that change PATH, the working
 * folder, signal dispositions or the environment do so before starting the program, then check
 * what the program saw.
 */
#include "platform/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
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

// Builds the text the recording script is expected to leave: the argument count on its own line,
// then each argument on its own line. For {"two words", ""} this gives "2\ntwo words\n\n", so an
// empty argument still shows as an empty line.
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
  // The cases are no arguments, one long address, a blank inside an argument next to an empty one,
  // and shell metacharacters. Had any argument gone through a shell, "touch injected" would create
  // dir/injected, which the last check of each case requires to be absent.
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
  // The false argument leaves the script without execute permission, so starting it gives EACCES.
  // A folder also gives EACCES, and a missing path gives ENOENT.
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
  // None of the three starts may run anything, so the record file must not exist.
  EXPECT_FALSE(std::filesystem::exists(dir / "record"));
}

TEST(StartDetached, LooksBareNamesUpOnPath) {
  ScratchFolder dir;
  write_recording_script(dir / "bin/opener", dir / "record");
  testing::EnvOverride env;
  // The nonexistent folder and the empty entry between "::" must both be passed over before the
  // lookup reaches the scratch bin folder that holds opener.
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
  // Saves the current folder before switching to the new one. The destructor switches back, so
  // later tests do not run inside the scratch folder.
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
  // Each PATH reaches the working folder only in a relative way: ".", an empty entry (which POSIX
  // reads as the current folder), "bin" and "./bin". Both copies of xdg-open can be found only
  // through those entries, so find_on_path must give nothing and start_detached must fail with
  // ENOENT.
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
  // The script sleeps, then creates "done", so it is still running for a while after
  // start_detached returns.
  write_file(dir / "program", "#!/bin/sh\nsleep 0.2\n: > '" + (dir / "done") + "'\n");
  ::chmod((dir / "program").c_str(), 0755);
  ASSERT_TRUE(start_detached(dir / "program", {}).ok());
  ASSERT_TRUE(wait_for_file(dir / "done"));
  // The program is no child of ours: there is nothing to reap, so no zombie can stay.
  int status = 0;
  // errno is cleared so that the ECHILD check reflects this waitpid call alone. With WNOHANG, -1
  // and ECHILD come back only when the process has no children at all; an unreaped child would
  // return its id or 0.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(StartDetached, KeepsTheAgentsOwnDescriptorsFromTheProgram) {
  ScratchFolder dir;
  // Opened without O_CLOEXEC, this descriptor would survive exec unless start_detached closes it.
  // The script checks /proc/$$/fd for it and for fd 1; "closed stdout" means ours is gone while
  // stdout is present.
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

// Writes what `body` prints to `record`, whole (written aside, then renamed).
void write_reporting_script(const std::string& path, const std::string& record,
                            const std::string& body) {
  // The script writes to record.<pid> and then renames it into place, so wait_for_file never reads
  // a half-written record.
  write_file(path, "#!/bin/sh\n{\n" + body + "\n} > '" + record + ".$$'\nmv '" + record + ".$$' '" +
                       record + "'\n");
  ::chmod(path.c_str(), 0755);
}

TEST(StartDetached, StartsTheProgramWithDefaultSignalsAndNoneBlocked) {
  // What an agent may hold for itself: ignored signals, a handler, a blocked signal.
  struct sigaction ignore {};
  // Ignored dispositions and the blocked mask survive exec, unlike handlers. For SigBlk and SigIgn
  // to read zero, start_detached itself must reset SIGPIPE, SIGXFSZ, SIGHUP, SIGUSR2 and SIGTERM.
  ignore.sa_handler = SIG_IGN;
  struct sigaction handle {};
  handle.sa_handler = [](int) {};
  struct sigaction saved_pipe {
  }, saved_xfsz{}, saved_hup{}, saved_usr1{};
  ::sigaction(SIGPIPE, &ignore, &saved_pipe);
  ::sigaction(SIGXFSZ, &ignore, &saved_xfsz);
  ::sigaction(SIGHUP, &ignore, &saved_hup);
  ::sigaction(SIGUSR1, &handle, &saved_usr1);
  sigset_t blocked, saved_mask;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ::sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask);

  ScratchFolder dir;
  // The victim program reads its own status: what it was started with, with no shell between
  // (a shell may clear the mask or the ignored signals itself).
  auto started = start_detached(TARNWICK_TEST_VICTIM, {"signal-status", dir / "record"});

  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGPIPE, &saved_pipe, nullptr);
  ::sigaction(SIGXFSZ, &saved_xfsz, nullptr);
  ::sigaction(SIGHUP, &saved_hup, nullptr);
  ::sigaction(SIGUSR1, &saved_usr1, nullptr);

  // The signals were put back before this assertion, so a failure here does not leave the test
  // process with them changed.
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(wait_for_file(dir / "record"),
            "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(StartDetached, StartsTheProgramWithTheEnvironmentAsItWasBeforeOwnChanges) {
  testing::EnvOverride env;
  env.set("TARNWICK_TEST_ADDED", std::nullopt);
  env.set("TARNWICK_TEST_REPLACED", "before");
  env.set("TARNWICK_TEST_KEPT", "user's");
  env.set("TARNWICK_TEST_PLAIN", std::nullopt);
  struct Case {
    const char* name;
    const char* own_value;
    bool replace;
    const char* in_agent;  // nullptr: unset
  };
  // The agent sees each change: ADDED becomes "1", REPLACED takes each new value, and KEPT stays
  // "user's" because replace is false. The program must still receive the values from before these
  // changes: ADDED unset, REPLACED "before". The count of 1 from grep shows REPLACED appears only
  // once in the program's environment.
  const Case cases[] = {
      {"TARNWICK_TEST_ADDED", "1", false, "1"},
      {"TARNWICK_TEST_REPLACED", "0", true, "0"},
      {"TARNWICK_TEST_REPLACED", "2", true, "2"},  // a second change: still the first value
      {"TARNWICK_TEST_KEPT", "0", false, "user's"},
  };
  for (const auto& c : cases) {
    set_own_env(c.name, c.own_value, c.replace);
    EXPECT_STREQ(std::getenv(c.name), c.in_agent) << c.name;
  }
  // A variable set the ordinary way reaches the program.
  env.set("TARNWICK_TEST_PLAIN", "plain");

  ScratchFolder dir;
  std::string body;
  for (const char* name : {"TARNWICK_TEST_ADDED", "TARNWICK_TEST_REPLACED", "TARNWICK_TEST_KEPT",
                           "TARNWICK_TEST_PLAIN"}) {
    body += "echo \"" + std::string(name) + "=${" + name + "-unset}\"\n";
  }
  body += "env | grep -c '^TARNWICK_TEST_REPLACED='";
  write_reporting_script(dir / "program", dir / "record", body);
  auto started = start_detached(dir / "program", {});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(wait_for_file(dir / "record"),
            "TARNWICK_TEST_ADDED=unset\nTARNWICK_TEST_REPLACED=before\nTARNWICK_TEST_KEPT=user's\n"
            "TARNWICK_TEST_PLAIN=plain\n1\n");
}

TEST(FindOnPath, TakesTheFirstExecutableRegularFile) {
  ScratchFolder dir;
  write_recording_script(dir / "a/tool", dir / "record", false);
  std::filesystem::create_directories(dir / "b/tool");
  write_recording_script(dir / "c/tool", dir / "record");
  write_recording_script(dir / "d/tool", dir / "record");
  testing::EnvOverride env;
  env.set("PATH", (dir / "a") + ":" + (dir / "b") + "::" + (dir / "c") + ":" + (dir / "d"));
  // a/tool lacks execute permission, b/tool is a folder and the empty entry is passed over, so
  // c/tool is the first match even though d/tool also qualifies.
  EXPECT_EQ(find_on_path("tool"), dir / "c/tool");
  EXPECT_EQ(find_on_path("other"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::platform
