// Profile searches that rest on Linux behaviour: symbolic links, the order the file system lists
// folders in, and the configuration folder of the environment.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/folder_list.h"
#include "shell/extension_finder.h"
#include "shell/profile_tree.h"

namespace tarnwick {
namespace {

using testing::kIdA;
using testing::kIdB;
using testing::member;
using testing::named;
using testing::preferences;
using testing::ScratchFolder;
using testing::write_file;

const std::string kFixed(kCompanionExtensionId);

TEST(FindExtensionId, FollowsLinksToProfilesAndFiles) {
  ScratchFolder dir;
  write_file(dir / "elsewhere/Preferences", preferences({member(kFixed, "{}")}));
  std::filesystem::create_directories(dir / "base/Default");
  std::filesystem::create_symlink(dir / "elsewhere/Preferences", dir / "base/Default/Preferences");
  EXPECT_EQ(find_extension_id(dir / "base"), kFixed);
}

TEST(FindExtensionId, TakesTheProfileListedFirst) {
  ScratchFolder base;
  write_file(base / "Default/Preferences", preferences({member(kIdA, named("Tarnwick"))}));
  write_file(base / "Profile 2/Preferences", preferences({member(kIdB, named("Tarnwick"))}));
  auto listing = platform::list_folder(base.path());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), 2u);
  const std::string first_id = listing->front().ends_with("/Default") ? kIdA : kIdB;
  EXPECT_EQ(find_extension_id(base.path()), first_id);

  // The walk keeps the order it is given; it does not sort.
  PreferencesReadings readings;
  EXPECT_EQ(search_profile_folders({base / "Profile 2", base / "Default"}, readings), kIdB);
  EXPECT_EQ(search_profile_folders({base / "Default", base / "Profile 2"}, readings), kIdA);
}

TEST(FindExtensionId, ReadsTheBaseFolderOfThisPlatform) {
  ScratchFolder config;
  write_file(config / "google-chrome/Default/Secure Preferences",
             preferences({member(kIdB, R"({"manifest":{"description":"focus tool"}})")}));
  testing::EnvOverride env;
  env.set("XDG_CONFIG_HOME", config.path());
  EXPECT_EQ(find_extension_id(), kIdB);
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(find_extension_id(), std::nullopt);
}

// The answer after a change to a file is that of a search that never saw the file before,
// unless the change left the file's size, time and inode as they were.
TEST(SearchProfileFolders, AnswersFromTheLastReadingWhileTheFileStaysTheSame) {
  namespace fs = std::filesystem;
  using Change = void (*)(const fs::path& profile, fs::file_time_type was);
  const std::string with_a = preferences({member(kIdA, named("Tarnwick"))});
  const std::string with_b = preferences({member(kIdB, named("Tarnwick"))});  // same size
  static std::string b_text;
  b_text = with_b;
  struct Case {
    const char* what;
    Change change;
    bool identity_kept;
  };
  const Case cases[] = {
      {"rewritten in place, same size, later time",
       [](const fs::path& p, fs::file_time_type was) {
         write_file(p / "Preferences", b_text);
         fs::last_write_time(p / "Preferences", was + std::chrono::seconds(2));
       },
       false},
      {"rewritten in place, other size, same time",
       [](const fs::path& p, fs::file_time_type was) {
         write_file(p / "Preferences", b_text + "  ");
         fs::last_write_time(p / "Preferences", was);
       },
       false},
      {"replaced by a rename, same size and time",
       [](const fs::path& p, fs::file_time_type was) {
         write_file(p / "Preferences.new", b_text);
         fs::last_write_time(p / "Preferences.new", was);
         fs::rename(p / "Preferences.new", p / "Preferences");
       },
       false},
      {"removed", [](const fs::path& p, fs::file_time_type) { fs::remove(p / "Preferences"); },
       false},
      {"replaced by a folder",
       [](const fs::path& p, fs::file_time_type) {
         fs::remove(p / "Preferences");
         fs::create_directories(p / "Preferences");
       },
       false},
      {"Secure Preferences added before it",
       [](const fs::path& p, fs::file_time_type) { write_file(p / "Secure Preferences", b_text); },
       false},
      {"rewritten in place, same size and time",
       [](const fs::path& p, fs::file_time_type was) {
         write_file(p / "Preferences", b_text);
         fs::last_write_time(p / "Preferences", was);
       },
       true},
  };
  for (const Case& c : cases) {
    ScratchFolder base;
    // A file the search passes on its way, read once and remembered too.
    write_file(base / "Default/Preferences", preferences({}));
    write_file(base / "Profile 1/Preferences", with_a);
    const std::vector<std::string> entries{base / "Default", base / "Profile 1"};
    PreferencesReadings readings;
    ASSERT_EQ(search_profile_folders(entries, readings), kIdA) << c.what;
    EXPECT_EQ(readings.by_path.size(), 2u) << c.what;

    c.change(base / "Profile 1", fs::last_write_time(base / "Profile 1/Preferences"));
    PreferencesReadings none;
    const auto fresh = search_profile_folders(entries, none);
    const auto answer = search_profile_folders(entries, readings);
    if (c.identity_kept) {
      EXPECT_EQ(answer, kIdA) << c.what;
      EXPECT_EQ(fresh, kIdB) << c.what;
    } else {
      EXPECT_EQ(answer, fresh) << c.what;
    }
    // Asked again, unchanged: the same answer.
    EXPECT_EQ(search_profile_folders(entries, readings), answer) << c.what;
  }
}

}  // namespace
}  // namespace tarnwick
