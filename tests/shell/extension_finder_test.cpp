/*
 * Tests the extension finder at three levels: match_extension_in_preferences on single preferences
 * texts, find_extension_id on profile trees built in scratch folders, and search_profile_folders
 * with a PreferencesReadings that it reads from and fills across calls. The profile_tree.h helpers
 * build the texts and put every member under /extensions/settings. Each table row carries a label
 * that is printed when its expectation fails. Each tree and each reading case gets a fresh
 * ScratchFolder, so no row sees another's files.
 */
#include "shell/extension_finder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "shell/profile_tree.h"

namespace tarnwick {
namespace {

using testing::kIdA;
using testing::kIdB;
using testing::kIdP;
using testing::member;
using testing::named;
using testing::preferences;
using testing::ScratchFolder;
using testing::write_file;

const std::string kFixed(kCompanionExtensionId);

// The rows expect a key to pass only as 32 letters from a to p. A passing key matches when it is
// the fixed id (whatever its settings hold), when its manifest name is exactly Tarnwick or
// Tarnwick MVP, when its description ends in the lowercase phrase "focus tool" or is the Chinese
// text shown, or when its path has lowercase tarnwick and extension folders split by either kind
// of slash.
TEST(MatchExtensionInPreferences, AppliesTheKeyAndIdentityTests) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> expected;
  };
  // Both keys are 32 characters long, so only their last letter fails the key test: q lies past p,
  // and A is upper case.
  const std::string past_p = std::string(31, 'a') + "q";
  const std::string upper = std::string(31, 'a') + "A";
  // Beyond the key and identity rows, the last rows expect one strict JSON value. Trailing white
  // space passes, but a trailing comma, a second value or text that is not JSON gives none.
  const Case cases[] = {
      {"fixed id, no manifest, no path", preferences({member(kFixed, "{}")}), kFixed},
      {"fixed id, settings not an object", preferences({member(kFixed, "7")}), kFixed},
      {"name Tarnwick MVP", preferences({member(kIdA, named("Tarnwick MVP"))}), kIdA},
      {"name Tarnwick", preferences({member(kIdA, named("Tarnwick"))}), kIdA},
      {"name in other case", preferences({member(kIdA, named("tarnwick mvp"))}), std::nullopt},
      {"name with text appended", preferences({member(kIdA, named("Tarnwick MVP 2"))}),
       std::nullopt},
      {"name with a leading blank", preferences({member(kIdA, named(" Tarnwick"))}), std::nullopt},
      {"name not a text", preferences({member(kIdA, R"({"manifest":{"name":1}})")}), std::nullopt},
      {"manifest not an object", preferences({member(kIdA, R"({"manifest":"Tarnwick"})")}),
       std::nullopt},
      {"description ending in the phrase",
       preferences({member(kIdA, R"({"manifest":{"description":"A strict focus tool"}})")}), kIdA},
      {"description phrase capitalised",
       preferences({member(kIdA, R"({"manifest":{"description":"Focus tool"}})")}), std::nullopt},
      {"description in Chinese",
       preferences({member(kIdA, R"({"manifest":{"description":"一个强制型专注工具。"}})")}), kIdA},
      {"path with backslashes",
       preferences({member(kIdA, R"({"path":"C:\\Users\\ann\\tarnwick\\extension\\dist"})")}),
       kIdA},
      {"path with slashes",
       preferences({member(kIdA, R"({"path":"/home/ann/tarnwick/extension"})")}), kIdA},
      {"path in other case", preferences({member(kIdA, R"({"path":"/home/Tarnwick/Extension"})")}),
       std::nullopt},
      {"path not a text", preferences({member(kIdA, R"({"path":["/tarnwick/extension"]})")}),
       std::nullopt},
      {"unrelated extension", preferences({member(kIdA, named("Other"))}), std::nullopt},
      {"key with a letter past p", preferences({member(past_p, named("Tarnwick"))}), std::nullopt},
      {"key with an upper-case letter", preferences({member(upper, named("Tarnwick"))}),
       std::nullopt},
      {"key of 31 letters", preferences({member(std::string(31, 'a'), named("Tarnwick"))}),
       std::nullopt},
      {"key of 33 letters", preferences({member(std::string(33, 'a'), named("Tarnwick"))}),
       std::nullopt},
      {"two matches: the smaller key wins, not the first in the file",
       preferences({member(kIdP, named("Tarnwick")), member(kIdB, named("Tarnwick MVP"))}), kIdB},
      {"a skipped key does not stop the search",
       preferences({member(upper, named("Tarnwick")), member(kIdP, named("Tarnwick"))}), kIdP},
      {"no settings", R"({"extensions":{}})", std::nullopt},
      {"settings an array", R"({"extensions":{"settings":[]}})", std::nullopt},
      {"trailing white space", preferences({member(kFixed, "{}")}) + " \t\r\n", kFixed},
      {"trailing comma", R"({"extensions":{"settings":{")" + kFixed + R"(":{},}}})", std::nullopt},
      {"a second value", preferences({member(kFixed, "{}")}) + " {}", std::nullopt},
      {"not JSON", "extensions", std::nullopt},
      {"empty", "", std::nullopt},
  };
  // In the two-match row, kIdB is expected even though kIdP comes first in the text, because 32
  // b's sort before 32 p's.
  for (const auto& c : cases) {
    EXPECT_EQ(match_extension_in_preferences(c.text), c.expected) << c.what;
  }
}

// One profile tree below a base folder: files by relative path, and folders.
struct Tree {
  const char* what;
  // Paths relative to the base folder, each with its file text, written after the folders are
  // made.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> folders;
  std::optional<std::string> expected;
};

// Within one profile, the rows expect Secure Preferences to be read before Preferences. A Secure
// Preferences that fails to parse, or that is a folder, is passed over. Plain files beside the
// profile folders, such as Local State, are not searched. A byte-order mark, or bytes that are not
// UTF-8, make that file give none.
TEST(FindExtensionId, SearchesTheProfileFiles) {
  const std::string found_a = preferences({member(kIdA, named("Tarnwick"))});
  const std::string found_b = preferences({member(kIdB, named("Tarnwick"))});
  const std::string nothing = preferences({member(kIdP, named("Other"))});
  const Tree trees[] = {
      {"Secure Preferences before Preferences",
       {{"Default/Secure Preferences", found_a}, {"Default/Preferences", found_b}},
       {},
       kIdA},
      {"only Secure Preferences holds it",
       {{"Default/Secure Preferences", found_a}, {"Default/Preferences", nothing}},
       {},
       kIdA},
      {"only Preferences exists", {{"Profile 1/Preferences", found_b}}, {}, kIdB},
      {"a Secure Preferences that does not parse",
       {{"Default/Secure Preferences", "{"}, {"Default/Preferences", found_b}},
       {},
       kIdB},
      {"a folder named Secure Preferences",
       {{"Default/Preferences", found_b}},
       {"Default/Secure Preferences"},
       kIdB},
      {"a byte-order mark", {{"Default/Preferences", "\xEF\xBB\xBF" + found_a}}, {}, std::nullopt},
      {"not UTF-8",
       {{"Default/Preferences",
         preferences({member(kIdA, "{\"manifest\":{\"name\":\"Tarnwick\",\"x\":\"\xFF\"}}")})}},
       {},
       std::nullopt},
      {"plain files beside the profiles",
       {{"Local State", found_b}, {"Default/Preferences", found_a}},
       {},
       kIdA},
      {"no profile holds it", {{"Default/Preferences", nothing}}, {"Empty"}, std::nullopt},
      {"an empty base folder", {}, {}, std::nullopt},
  };
  for (const auto& t : trees) {
    ScratchFolder base;
    for (const auto& folder : t.folders) std::filesystem::create_directories(base / folder);
    for (const auto& [path, text] : t.files) write_file(base / path, text);
    EXPECT_EQ(find_extension_id(base.path()), t.expected) << t.what;
  }
}

// No base folder, a path that does not exist and a path naming a plain file each give none.
TEST(FindExtensionId, GivesNothingWithoutABaseFolder) {
  ScratchFolder dir;
  EXPECT_EQ(find_extension_id(std::nullopt), std::nullopt);
  EXPECT_EQ(find_extension_id(dir / "missing"), std::nullopt);
  write_file(dir / "file", "x");
  EXPECT_EQ(find_extension_id(dir / "file"), std::nullopt);
}

// The answer after a change to a file is that of a search that never saw the file before,
// unless the change left the file's size, time and inode as they were.
TEST(SearchProfileFolders, AnswersFromTheLastReadingWhileTheFileStaysTheSame) {
  namespace fs = std::filesystem;
  using Change = void (*)(const fs::path& profile, fs::file_time_type was);
  const std::string with_a = preferences({member(kIdA, named("Tarnwick"))});
  const std::string with_b = preferences({member(kIdB, named("Tarnwick"))});  // same size
  // It is static so the lambdas below need no capture and can convert to the plain function
  // pointer Change.
  static std::string b_text;
  b_text = with_b;
  struct Case {
    const char* what;
    Change change;
    bool identity_kept;
  };
  // Each case but the last changes something the search can see: the file's size, time or inode,
  // the file itself (removed or made a folder), or a new file read ahead of it. The last keeps
  // size, time and inode, and only there may the readings outlive the change.
  const Case cases[] = {
      {"rewritten in place, same size, later time",
       [](const fs::path& p, fs::file_time_type was) {
         write_file((p / "Preferences").string(), b_text);
         // Two seconds past the floored time, so the new time differs from the remembered one
         // whatever the clock's resolution.
         fs::last_write_time(p / "Preferences", was + std::chrono::seconds(2));
       },
       false},
      {"rewritten in place, other size, same time",
       [](const fs::path& p, fs::file_time_type was) {
         write_file((p / "Preferences").string(), b_text + "  ");
         fs::last_write_time(p / "Preferences", was);
       },
       false},
      {"replaced by a rename, same size and time",
       [](const fs::path& p, fs::file_time_type was) {
         write_file((p / "Preferences.new").string(), b_text);
         fs::last_write_time(p / "Preferences.new", was);
         // The rename puts a new inode at the old path with the old size and time, so only the
         // inode tells the two files apart.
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
       [](const fs::path& p, fs::file_time_type) {
         write_file((p / "Secure Preferences").string(), b_text);
       },
       false},
      {"rewritten in place, same size and time",
       [](const fs::path& p, fs::file_time_type was) {
         write_file((p / "Preferences").string(), b_text);
         fs::last_write_time(p / "Preferences", was);
       },
       true},
  };
  for (const Case& c : cases) {
    ScratchFolder base;
    // A file the search passes on its way, read once and remembered too.
    write_file(base / "Default/Preferences", preferences({}));
    write_file(base / "Profile 1/Preferences", with_a);
    // A time in whole seconds, which every platform can set back exactly.
    const fs::path file = base / "Profile 1/Preferences";
    fs::last_write_time(file, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file)));
    const std::vector<std::string> entries{base / "Default", base / "Profile 1"};
    PreferencesReadings readings;
    ASSERT_EQ(search_profile_folders(entries, readings), kIdA) << c.what;
    // Both files were read, Default's without a match, so the readings hold two entries.
    EXPECT_EQ(readings.by_path.size(), 2u) << c.what;

    // The time is read before the change and handed to it, so cases that set it back restore the
    // floored value from above.
    c.change(base / "Profile 1", fs::last_write_time(base / "Profile 1/Preferences"));
    PreferencesReadings none;
    // A search with empty readings is the reference for what the files now say.
    const auto fresh = search_profile_folders(entries, none);
    const auto answer = search_profile_folders(entries, readings);
    if (c.identity_kept) {
      EXPECT_EQ(answer, kIdA) << c.what;
      // Size, time and inode are unchanged, so the readings still answer kIdA even though the file
      // now holds kIdB, which the fresh search sees.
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
