// The Windows file layer: "\" joins, the data folder, whole-file replacement while other
// programs hold the file open, appends, and names outside ASCII.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "agent/records.h"
#include "agent/storage.h"
#include "platform/files.h"
#include "platform/folder_list.h"
#include "support/scratch_folder.h"
#include "platform/utf16_windows.h"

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

TEST(WindowsFiles, AFailedReplacementLeavesTheOldFileAndNoTemporary) {
  ScratchFolder dir;
  const std::string path = platform::join_path(dir.path(), "agent-state.json");
  ASSERT_TRUE(platform::replace_file_contents(path, "old"));
  // A reader that does not share deleting blocks the rename over the file.
  HANDLE locker = CreateFileW(platform::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locker, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(platform::replace_file_contents(path, "new"));
  CloseHandle(locker);
  EXPECT_EQ(platform::read_whole_file(path), "old");
  // Ours is gone (wine's ReplaceFileW may leave a temporary file of its own, "rf*.tmp").
  auto entries = platform::list_folder(dir.path());
  ASSERT_TRUE(entries);
  for (const auto& entry : *entries) EXPECT_FALSE(entry.starts_with(path + ".tmp")) << entry;
}

TEST(WindowsFiles, AppendsAtTheEndAndReadsWhileOpenElsewhere) {
  ScratchFolder dir;
  const std::string path = platform::join_path(dir.path(), "events.jsonl");
  ASSERT_TRUE(platform::append_to_file(path, "one\n"));
  HANDLE writer = CreateFileW(platform::widen(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platform::append_to_file(path, "two\n"));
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
  ASSERT_TRUE(platform::append_to_file(file, "x"));
  EXPECT_EQ(platform::list_folder(file), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
