// Profile searches that rest on Linux behaviour: symbolic links, the order the file system lists
// folders in, and the configuration folder of the environment.
#include <gtest/gtest.h>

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

// The profile's Preferences is a symbolic link to a file outside the base folder, and the expected
// id shows that the search follows the link to the target's text.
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
  // Both profiles match equally, so the test asks the same listing call which folder comes first
  // and expects that profile's id.
  auto listing = platform::list_folder(base.path());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), 2u);
  const std::string first_id = listing->front().ends_with("/Default") ? kIdA : kIdB;
  EXPECT_EQ(find_extension_id(base.path()), first_id);

  // The walk keeps the order it is given; it does not sort.
  PreferencesReadings readings;
  // Both folders hold a match, so the answer follows the order of the vector, as the two reversed
  // calls show.
  EXPECT_EQ(search_profile_folders({base / "Profile 2", base / "Default"}, readings), kIdB);
  EXPECT_EQ(search_profile_folders({base / "Default", base / "Profile 2"}, readings), kIdA);
}

TEST(FindExtensionId, ReadsTheBaseFolderOfThisPlatform) {
  ScratchFolder config;
  // The file sits under google-chrome below the configuration folder and matches only by its
  // description, which ends in the phrase.
  write_file(config / "google-chrome/Default/Secure Preferences",
             preferences({member(kIdB, R"({"manifest":{"description":"focus tool"}})")}));
  testing::EnvOverride env;
  env.set("XDG_CONFIG_HOME", config.path());
  EXPECT_EQ(find_extension_id(), kIdB);
  // With neither XDG_CONFIG_HOME nor HOME set, there is no base folder to search, so the answer is
  // none.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(find_extension_id(), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
