/*
 * Checks the Linux browser launch: the default candidate list, and open_in_chrome run against
 * shell scripts that stand in for browsers. capture_starts points standard output at a pipe while
 * the launch runs. Each script that starts echoes its name there, so the test sees which programs
 * actually ran. Each script also records its argument count and arguments to a file, so a test can
 * compare exactly the argv that the launch passed.
 */
#include "shell/browser_launch.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "support/scratch_folder.h"

namespace tarnwick {
namespace {

using testing::read_file;
using testing::ScratchFolder;
using testing::write_file;

// The install paths are tried in this order. xdg-open is the fallback and gets no arguments of its
// own.
TEST(DefaultBrowserCandidates, AreTheInstallLocationsThenTheOpener) {
  auto candidates = platform::default_browser_candidates();
  EXPECT_EQ(candidates.executables,
            (std::vector<std::string>{"/opt/google/chrome/chrome", "/usr/bin/google-chrome-stable",
                                      "/usr/bin/google-chrome"}));
  EXPECT_EQ(candidates.opener, "xdg-open");
  EXPECT_TRUE(candidates.opener_args.empty());
}

// What the programs started by `launch` wrote to their standard output, which they inherit
// from the test: a pipe read until every program holding it has ended, so that a program
// started by mistake is seen however late it runs. `complete` is false when they had not all
// ended within a minute.
struct Starts {
  std::string reports;
  // Stays false when no pipe could be made, when the minute ran out, or when a read failed.
  bool complete = false;
};

template <class Launch>
auto capture_starts(Launch launch) {
  using namespace std::chrono;
  Starts starts;
  int fds[2];
  // Without a pipe the launch still runs, but nothing is captured and complete stays false, so
  // tests that assert complete fail.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::pair(launch(), starts);
  // Buffered test output is flushed before fd 1 is swapped, so it reaches the real stdout and not
  // the pipe.
  std::fflush(stdout);
  // dup2 does not copy O_CLOEXEC, so children inherit fd 1 as the pipe's write end. The read end
  // still closes when they exec.
  int saved = ::dup(1);
  ::dup2(fds[1], 1);
  ::close(fds[1]);
  auto result = launch();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  // Each select waits only for the time left before the deadline, so the loop never runs past 60 s
  // in total.
  for (auto deadline = steady_clock::now() + 60s;;) {
    auto left = duration_cast<microseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) break;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fds[0], &readable);
    timeval wait{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    int ready = ::select(fds[0] + 1, &readable, nullptr, nullptr, &wait);
    // An interrupted wait is restarted with the remaining time worked out again.
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the deadline passed with no data, and complete stays false.
    if (ready <= 0) break;
    char chunk[256];
    ssize_t got = ::read(fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A read of zero bytes is end of file, meaning every writer has gone. A read error also ends
      // the loop, but with complete false.
      starts.complete = got == 0;
      break;
    }
    starts.reports.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  return std::pair(std::move(result), starts);
}

// Fake browsers in a scratch folder; each reports its name on its standard output, then
// records its arguments to "<name>.args" (written aside, then renamed).
class OpenInChrome : public ::testing::Test {
 protected:
  // The record starts with "$#", so "1\n<address>\n" means exactly one argument. Mode 0644 makes a
  // file that exists but cannot be executed.
  std::string fake(const std::string& name, bool executable = true) {
    const std::string path = dir / name;
    const std::string record = path + ".args";
    write_file(path, "#!/bin/sh\necho '" + name + "'\nprintf '%s\\n' \"$#\" \"$@\" > '" + record +
                         ".$$'\nmv '" + record + ".$$' '" + record + "'\n");
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  std::optional<std::string> record(const std::string& name) {
    return read_file(dir / (name + ".args"));
  }

  ScratchFolder dir;
};

// The missing path and the folder ahead of "first" show that both are skipped. "second" and the
// opener never report. The third address, with a blank, $(x) and &, has to arrive as one argument
// that the shell did not expand.
TEST_F(OpenInChrome, StartsTheFirstExistingCandidateWithTheAddressAsOneArgument) {
  std::filesystem::create_directory(dir / "folder-chrome");
  platform::BrowserCandidates candidates{
      {dir / "missing", dir / "folder-chrome", fake("first"), fake("second")}, fake("opener"), {}};
  for (const std::string& address : {store_address(), dashboard_address(std::string(32, 'c')),
                                     std::string("https://example.test/a b?c=1&d=$(x)")}) {
    auto [opened, starts] = capture_starts([&] { return open_in_chrome(address, candidates); });
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE(starts.complete);
    EXPECT_EQ(starts.reports, "first\n");
    EXPECT_EQ(record("first"), "1\n" + address + "\n");
  }
}

// The record "4\n/C\nstart\n\n<address>\n" shows that the opener's arguments come first and that
// the empty third argument is kept.
TEST_F(OpenInChrome, FallsBackToTheOpenerWhenNoCandidateIsAFile) {
  std::filesystem::create_directory(dir / "chrome");
  platform::BrowserCandidates candidates{
      {dir / "missing", dir / "chrome"}, fake("cmd"), {"/C", "start", ""}};
  auto [opened, starts] =
      capture_starts([&] { return open_in_chrome(store_address(), candidates); });
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(starts.complete);
  EXPECT_EQ(starts.reports, "cmd\n");
  EXPECT_EQ(record("cmd"), "4\n/C\nstart\n\n" + store_address() + "\n");
}

// The first candidate exists but is not executable. Its error is returned, and the empty reports
// show that neither "later" nor the opener ran.
TEST_F(OpenInChrome, AnExistingCandidateThatCannotStartEndsTheAttempt) {
  platform::BrowserCandidates candidates{
      {fake("denied", false), fake("later")}, fake("opener"), {}};
  auto [opened, starts] =
      capture_starts([&] { return open_in_chrome(store_address(), candidates); });
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Permission denied (os error 13)");
  ASSERT_TRUE(starts.complete);
  EXPECT_EQ(starts.reports, "");
}

// The opener path does not exist, so the launch error is the one for a missing file.
TEST_F(OpenInChrome, AnOpenerThatCannotStartGivesItsError) {
  platform::BrowserCandidates candidates{{dir / "missing"}, dir / "no-opener", {}};
  auto [opened, starts] =
      capture_starts([&] { return open_in_chrome(store_address(), candidates); });
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
  ASSERT_TRUE(starts.complete);
  EXPECT_EQ(starts.reports, "");
}

}  // namespace
}  // namespace tarnwick
