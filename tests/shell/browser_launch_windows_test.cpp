// The browser launch on Windows: Chrome's three install folders, then "cmd" "/C" "start" "";
// a stand-in that records its arguments, handed over by full path, plays each program.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/browser_candidates.h"
#include "platform/files.h"
#include "platform/utf16_windows.h"
#include "shell/browser_launch.h"
#include "support/scratch_folder.h"

namespace tarnwick {
namespace {

using testing::EnvOverride;
using testing::ScratchFolder;

// The unset PROGRAMFILES gives no candidate. The trailing backslash of PROGRAMFILES(X86) is not
// doubled when the Chrome path is appended. The LOCALAPPDATA path comes before the
// PROGRAMFILES(X86) path.
TEST(WindowsBrowserCandidates, AreTheInstallFoldersThatAreSetThenCmdStart) {
  EnvOverride env;
  env.set("LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local");
  env.set("PROGRAMFILES", std::nullopt);
  env.set("PROGRAMFILES(X86)", "C:\\Program Files (x86)\\");
  auto candidates = platform::default_browser_candidates();
  EXPECT_EQ(candidates.executables,
            (std::vector<std::string>{
                "C:\\Users\\ann\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
                "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"}));
  EXPECT_EQ(candidates.opener, "cmd");
  EXPECT_EQ(candidates.opener_args, (std::vector<std::string>{"/C", "start", ""}));
}

class WindowsOpenInChrome : public ::testing::Test {
 protected:
  void SetUp() override { env.set("TARNWICK_STANDIN_LOG", log); }
  // The recorded line once the started program has written it whole.
  std::string wait_for_line() {
    // The started program runs on its own, so the log is polled up to 1000 times at 10 ms, about
    // ten seconds. A line counts only once it ends in a newline.
    for (int i = 0; i < 1000; ++i) {
      std::string text = platform::read_whole_file(log).value_or("");
      if (text.ends_with("\n")) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This text never equals an expected line, so a launch that started nothing fails the
    // comparison with a readable message.
    return "(nothing started)";
  }

  ScratchFolder dir;
  EnvOverride env;
  const std::string log = platform::join_path(dir.path(), "started.log");
  const std::string standin = TARNWICK_ARGS_STANDIN;
};

TEST_F(WindowsOpenInChrome, TheFirstChromeThatIsAFileGetsTheAddressAsItsOnlyArgument) {
  const std::string folder_chrome = platform::join_path(dir.path(), "folder\\chrome.exe");
  const std::string chrome = platform::join_path(dir.path(), "chrome.exe");
  ASSERT_TRUE(platform::create_folders(folder_chrome));
  std::filesystem::copy_file(platform::widen(standin), platform::widen(chrome));
  platform::BrowserCandidates candidates{
      {platform::join_path(dir.path(), "missing\\chrome.exe"), folder_chrome, chrome},
      "tarnwick-no-such-opener",
      {}};
  const std::string address = dashboard_address(std::string(32, 'c'));
  auto opened = open_in_chrome(address, candidates);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // The log holds only the arguments, so a lone address line means exactly one argument.
  EXPECT_EQ(wait_for_line(), address + "\n");
}

TEST_F(WindowsOpenInChrome, WithoutChromeTheOpenerGetsStartAnEmptyTitleAndTheAddress) {
  const std::string folder_chrome = platform::join_path(dir.path(), "chrome.exe");
  ASSERT_TRUE(platform::create_folders(folder_chrome));
  platform::BrowserCandidates candidates{{folder_chrome}, standin, {"/C", "start", ""}};
  auto opened = open_in_chrome(store_address(), candidates);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Arguments are logged joined by '|', so "||" shows that the empty title argument survived
  // quoting.
  EXPECT_EQ(wait_for_line(), "/C|start||" + store_address() + "\n");
}

// The working folder while it lives (a folder that is one cannot be removed).
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& folder) {
    // The first call returns the size needed, terminator included. The second returns the length
    // without it, so the resize drops the terminator. A failure in either call leaves saved_
    // empty.
    saved_.resize(GetCurrentDirectoryW(0, nullptr));
    saved_.resize(GetCurrentDirectoryW(static_cast<DWORD>(saved_.size()), saved_.data()));
    // entered_ is set only when the old folder was saved and the switch worked, so the destructor
    // restores only a change it made.
    entered_ = !saved_.empty() && SetCurrentDirectoryW(platform::widen(folder).c_str());
  }
  ~WorkingFolder() {
    if (entered_) SetCurrentDirectoryW(saved_.c_str());
  }
  bool entered() const { return entered_; }

 private:
  std::wstring saved_;
  bool entered_ = false;
};

// A browser planted below the working folder, where an empty or relative install folder would
// point, is never a candidate: the opener gets the address instead.
TEST_F(WindowsOpenInChrome, AnEmptyOrRelativeInstallFolderNamesNoCandidate) {
  const std::string below = "Google\\Chrome\\Application\\chrome.exe";
  for (const std::string& planted : {below, "apps\\" + below}) {
    const std::string path = platform::join_path(dir.path(), planted);
    ASSERT_TRUE(platform::create_folders(path.substr(0, path.rfind('\\'))));
    std::filesystem::copy_file(platform::widen(standin), platform::widen(path));
  }
  WorkingFolder here(dir.path());
  ASSERT_TRUE(here.entered());
  for (const char* variable : {"LOCALAPPDATA", "PROGRAMFILES", "PROGRAMFILES(X86)"}) {
    // Each variable in turn is set alone to an empty, relative, dot-relative or drive-relative
    // value, with the other two unset.
    for (const char* folder : {"", "apps", ".\\apps", "C:apps"}) {
      for (const char* other : {"LOCALAPPDATA", "PROGRAMFILES", "PROGRAMFILES(X86)"}) {
        env.set(other, std::nullopt);
      }
      env.set(variable, folder);
      auto candidates = platform::default_browser_candidates();
      EXPECT_EQ(candidates.executables, std::vector<std::string>{}) << variable << "=" << folder;
      // Only the opener program is replaced; the default "/C" "start" "" arguments stay, and they
      // appear in the expected line.
      candidates.opener = standin;
      // The log is removed so that wait_for_line sees only this round's start.
      platform::remove_file(log);
      auto opened = open_in_chrome(store_address(), candidates);
      ASSERT_TRUE(opened.ok()) << opened.error();
      EXPECT_EQ(wait_for_line(), "/C|start||" + store_address() + "\n")
          << variable << "=" << folder;
    }
  }
}

}  // namespace
}  // namespace tarnwick
