#include "shell/browser_launch.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace tarnwick {
namespace {

using testing::ScratchFolder;
using testing::wait_for_file;
using testing::write_recording_script;

TEST(DefaultBrowserCandidates, AreTheInstallLocationsThenTheOpener) {
  auto candidates = platform::default_browser_candidates();
  EXPECT_EQ(candidates.executables,
            (std::vector<std::string>{"/opt/google/chrome/chrome", "/usr/bin/google-chrome-stable",
                                      "/usr/bin/google-chrome"}));
  EXPECT_EQ(candidates.opener, "xdg-open");
  EXPECT_TRUE(candidates.opener_args.empty());
}

// Fake browsers in a scratch folder; each records its arguments to "<name>.args".
class OpenInChrome : public ::testing::Test {
 protected:
  std::string fake(const std::string& name, bool executable = true) {
    write_recording_script(dir / name, record(name), executable);
    return dir / name;
  }
  std::string record(const std::string& name) { return dir / (name + ".args"); }
  bool started(const std::string& name) { return std::filesystem::exists(record(name)); }
  // Long enough for a wrongly started program to have written its record.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

  ScratchFolder dir;
};

TEST_F(OpenInChrome, StartsTheFirstExistingCandidateWithTheAddressAsOneArgument) {
  std::filesystem::create_directory(dir / "folder-chrome");
  platform::BrowserCandidates candidates{
      {dir / "missing", dir / "folder-chrome", fake("first"), fake("second")}, fake("opener"), {}};
  for (const std::string& address : {store_address(), dashboard_address(std::string(32, 'c')),
                                     std::string("https://example.test/a b?c=1&d=$(x)")}) {
    std::filesystem::remove(record("first"));
    auto opened = open_in_chrome(address, candidates);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(wait_for_file(record("first")), "1\n" + address + "\n");
  }
  settle();
  EXPECT_FALSE(started("second"));
  EXPECT_FALSE(started("opener"));
}

TEST_F(OpenInChrome, FallsBackToTheOpenerWhenNoCandidateIsAFile) {
  std::filesystem::create_directory(dir / "chrome");
  platform::BrowserCandidates candidates{
      {dir / "missing", dir / "chrome"}, fake("cmd"), {"/C", "start", ""}};
  auto opened = open_in_chrome(store_address(), candidates);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(wait_for_file(record("cmd")), "4\n/C\nstart\n\n" + store_address() + "\n");
}

TEST_F(OpenInChrome, AnExistingCandidateThatCannotStartEndsTheAttempt) {
  platform::BrowserCandidates candidates{
      {fake("denied", false), fake("later")}, fake("opener"), {}};
  auto opened = open_in_chrome(store_address(), candidates);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Permission denied (os error 13)");
  settle();
  EXPECT_FALSE(started("denied"));
  EXPECT_FALSE(started("later"));
  EXPECT_FALSE(started("opener"));
}

TEST_F(OpenInChrome, AnOpenerThatCannotStartGivesItsError) {
  platform::BrowserCandidates candidates{{dir / "missing"}, dir / "no-opener", {}};
  auto opened = open_in_chrome(store_address(), candidates);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarnwick
