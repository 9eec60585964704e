// The Windows file layer: "\" joins, the data folder, whole-file replacement while other
// programs hold the file open, appends, and names outside ASCII.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "agent/records.h"
#include "agent/storage.h"
#include "platform/files.h"
#include "platform/folder_list.h"
#include "platform/utf16_windows.h"
#include "support/scratch_folder.h"

namespace tarnwick {
namespace {

using testing::EnvOverride;
using testing::ScratchFolder;

TEST(WindowsJoinPath, OneBackslashUnlessTheLeftIsEmptyOrEndsInASeparator) {
  struct Case {
    const char* left;
    const char* right;
    const char* joined;
  } cases[] = {
      {"C:\\Users\\ann", "Tarnwick", "C:\\Users\\ann\\Tarnwick"},
      {"C:\\Users\\ann\\", "AppData", "C:\\Users\\ann\\AppData"},
      {"C:/Users/ann/", "AppData", "C:/Users/ann/AppData"},
      {"", "Tarnwick", "Tarnwick"},
      {".", "Tarnwick", ".\\Tarnwick"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::join_path(c.left, c.right), c.joined) << c.left;
  }
}

TEST(WindowsDataDir, FollowsTheVariablesWithBackslashJoins) {
  EnvOverride env;
  env.set("APPDATA", std::nullopt);
  env.set("USERPROFILE", "C:\\Users\\ann\\");
  EXPECT_EQ(data_dir(), "C:\\Users\\ann\\AppData\\Roaming\\Tarnwick");
  env.set("APPDATA", "");
  EXPECT_EQ(data_dir(), "Tarnwick");
  env.set("APPDATA", "D:\\Roaming");
  EXPECT_EQ(data_dir(), "D:\\Roaming\\Tarnwick");
}

TEST(WindowsFiles, ReplacementSucceedsWhileAnotherProgramHoldsTheFileOpen) {
  ScratchFolder dir;
  const std::string path = platform::join_path(dir.path(), "agent-state.json");
  // First save: the target does not exist yet.
  ASSERT_TRUE(platform::replace_file_contents(path, "{\"first\":1}"));
  EXPECT_EQ(platform::read_whole_file(path), "{\"first\":1}");

  // A reader that shares reading, writing and deleting, as editors and backup tools do.
  HANDLE reader = CreateFileW(platform::widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platform::replace_file_contents(path, "{\"second\":2}"));
  CloseHandle(reader);
  EXPECT_EQ(platform::read_whole_file(path), "{\"second\":2}");

  // No temporary file is left beside it.
  auto entries = platform::list_folder(dir.path());
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 1u);
}

// A holder that does not share deleting blocks every rename over the file: with write sharing
// (the C runtime's usual fopen) the text is written into the file itself, without it the save
// fails and the old text stays. Either way nothing is left beside the file.
TEST(WindowsFiles, AHolderWithoutDeleteSharingGetsTheTextInPlaceOrKeepsTheOld) {
  struct Case {
    DWORD share;
    bool saved;
  } cases[] = {{FILE_SHARE_READ | FILE_SHARE_WRITE, true}, {FILE_SHARE_READ, false}};
  for (const Case& c : cases) {
    ScratchFolder dir;
    const std::string path = platform::join_path(dir.path(), "agent-state.json");
    ASSERT_TRUE(platform::replace_file_contents(path, "{\"old\":\"a longer text than the new\"}"));
    HANDLE holder = CreateFileW(platform::widen(path).c_str(), GENERIC_READ, c.share, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::replace_file_contents(path, "{\"new\":1}"), c.saved) << c.share;
    // The holder itself reads what the file now holds.
    char buffer[64];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(holder, buffer, sizeof buffer, &n, nullptr));
    CloseHandle(holder);
    const std::string expected =
        c.saved ? "{\"new\":1}" : "{\"old\":\"a longer text than the new\"}";
    EXPECT_EQ(std::string(buffer, n), expected) << c.share;
    EXPECT_EQ(platform::read_whole_file(path), expected) << c.share;
    auto entries = platform::list_folder(dir.path());
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, std::vector<std::string>{path}) << c.share;
  }
}

TEST(WindowsFiles, AppendsAtTheEndAndReadsWhileOpenElsewhere) {
  ScratchFolder dir;
  const std::string path = platform::join_path(dir.path(), "events.jsonl");
  ASSERT_TRUE(platform::append_line(path, "one\n"));
  HANDLE writer = CreateFileW(platform::widen(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platform::append_line(path, "two\n"));
  EXPECT_EQ(platform::read_whole_file(path), "one\ntwo\n");
  CloseHandle(writer);
}

TEST(WindowsFiles, NamesOutsideAsciiReachTheSystemAsUtf16) {
  ScratchFolder dir;
  const std::string folder = platform::join_path(dir.path(), "Zo\xC3\xAB \xE5\xB0\x88\xE6\xB3\xA8");
  ASSERT_TRUE(platform::create_folders(platform::join_path(folder, "Tarnwick")));
  const std::string path = platform::join_path(platform::join_path(folder, "Tarnwick"), "a.json");
  ASSERT_TRUE(platform::replace_file_contents(path, "x"));
  EXPECT_TRUE(platform::is_regular_file(path));
  EXPECT_FALSE(platform::is_regular_file(folder));
  EXPECT_FALSE(platform::is_regular_file(platform::join_path(folder, "missing")));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(platform::widen(path))));
  auto entries = platform::list_folder(folder);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front(), platform::join_path(folder, "Tarnwick"));
}

TEST(WindowsFolderList, EmptyMissingAndFileFolders) {
  ScratchFolder dir;
  EXPECT_EQ(platform::list_folder(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(platform::list_folder(platform::join_path(dir.path(), "missing")), std::nullopt);
  const std::string file = platform::join_path(dir.path(), "file");
  ASSERT_TRUE(testing::append_to_file(file, "x"));
  EXPECT_EQ(platform::list_folder(file), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
