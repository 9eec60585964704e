/*
 * Exercises the agent's storage layer on Linux: how data_dir is resolved from APPDATA, USERPROFILE
 * and HOME, how save_state and write_snapshot replace the state file, how append_event keeps a log
 * with one line per event, and which files load_state refuses. Each StorageTest gets a fresh
 * temporary root from mkdtemp, and its DataFolder points at "nested/Tarnwick" below that root,
 * which does not exist yet. The tests therefore also check that saves and appends create the
 * folder. TearDown removes the whole root, while the DataDir tests clean up their own roots and
 * restore the environment through EnvScope.
 */
#include "agent/storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "agent/record_write.h"
#include "platform/files.h"
#include "support/scratch_folder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Sets or unsets variables for one scope and puts the old values back afterwards.
class EnvScope {
 public:
  // Records a variable's value only the first time this scope touches it, so the destructor
  // restores the value from before the scope even after several sets. A variable that was absent
  // is recorded as nullopt and is unset again on restore; passing nullopt here unsets the
  // variable.
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = ::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores every recorded name, which covers any variable changed through set, including ones
  // that did not exist before.
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// mkdtemp rewrites the six trailing X's in the buffer and creates the directory, so the pattern
// must be a writable string passed through data().
std::string temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "tarnwick-storage-XXXXXX").string();
  return std::string(::mkdtemp(pattern.data()));
}

// Names are sorted so that comparisons with expected vectors do not depend on the order of
// directory iteration.
std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Starts from a value-initialised AgentState, not default_state(), and adds count events; event i
// gets the id "event-<i>-42" and createdAt "<i>", so count 2 yields "event-0-42" and "event-1-42".
AgentState state_with_events(std::size_t count) {
  AgentState state;
  for (std::size_t i = 0; i < count; ++i) {
    state.events.push_back({"event-" + std::to_string(i) + "-42", "session-1", "app", "Chat",
                            "chat.exe", 42, "closed", std::to_string(i)});
  }
  return state;
}

// The cases fix a precedence: a set APPDATA always wins, even an empty one; otherwise USERPROFILE
// gives "<profile>/AppData/Roaming/Tarnwick"; otherwise HOME gives "<home>/Tarnwick"; with none of
// them the result is "./Tarnwick". A trailing slash is not doubled, an empty value gives a bare
// relative path, and a HOME that is not valid UTF-8 behaves like no HOME at all.
TEST(DataDir, FollowsTheEnvironmentAtEveryUse) {
  using V = std::optional<std::string>;
  struct Case {
    V appdata, userprofile, home;
    std::string folder;
  };
  const Case cases[] = {
      {"/data/roaming", "/users/me", "/home/me", "/data/roaming/Tarnwick"},
      {"/data/roaming/", std::nullopt, std::nullopt, "/data/roaming/Tarnwick"},
      {"", "/users/me", "/home/me", "Tarnwick"},
      {std::nullopt, "/users/me", "/home/me", "/users/me/AppData/Roaming/Tarnwick"},
      {std::nullopt, "/users/me/", std::nullopt, "/users/me/AppData/Roaming/Tarnwick"},
      {std::nullopt, "", std::nullopt, "AppData/Roaming/Tarnwick"},
      {std::nullopt, std::nullopt, "/home/me", "/home/me/Tarnwick"},
      {std::nullopt, std::nullopt, "/home/\xc3\xa9t\xc3\xa9", "/home/\xc3\xa9t\xc3\xa9/Tarnwick"},
      {std::nullopt, std::nullopt, "/home/\xff", "./Tarnwick"},
      {std::nullopt, std::nullopt, "", "Tarnwick"},
      {std::nullopt, std::nullopt, std::nullopt, "./Tarnwick"},
  };
  for (const auto& c : cases) {
    // A new scope for each case restores the environment before the next case, so no case inherits
    // a variable left by another.
    EnvScope env;
    env.set("APPDATA", c.appdata);
    env.set("USERPROFILE", c.userprofile);
    env.set("HOME", c.home);
    EXPECT_EQ(data_dir(), c.folder) << c.folder;
  }
}

// data_dir is read again on every save instead of being cached, so changing APPDATA between calls
// moves where the files go.
TEST(DataDir, SavesGoWhereTheEnvironmentPointsNow) {
  std::string root = temp_folder();
  EnvScope env;
  env.set("USERPROFILE", std::nullopt);
  env.set("APPDATA", root + "/first");
  save_state(default_state());
  env.set("APPDATA", root + "/second");
  save_state(default_state());
  // append_event without a folder also follows the current APPDATA, so the log lands in the second
  // folder beside the second state file.
  append_event(state_with_events(1).events[0]);
  EXPECT_TRUE(platform::is_regular_file(root + "/first/Tarnwick/agent-state.json"));
  EXPECT_TRUE(platform::is_regular_file(root + "/second/Tarnwick/agent-state.json"));
  EXPECT_TRUE(platform::is_regular_file(root + "/second/Tarnwick/events.jsonl"));
  fs::remove_all(root);
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_folder();
    // The fixed path stands in for data_dir for every call that is given folder_, which keeps
    // these tests independent of the environment.
    folder_ = DataFolder{root_ + "/nested/Tarnwick"};
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string path(const char* name) const { return platform::join_path(*folder_.fixed, name); }
  std::optional<std::string> read(const char* name) const {
    return platform::read_whole_file(path(name));
  }

  std::string root_;
  DataFolder folder_;
};

// The expected layout uses two-space indentation and a fixed key order, writes null for absent
// optional fields and has no trailing newline after the closing brace.
TEST_F(StorageTest, SaveCreatesTheFolderAndWritesThePrettyLayout) {
  save_state(default_state(), folder_);
  EXPECT_EQ(read(kStateFileName),
            "{\n"
            "  \"activeSession\": null,\n"
            "  \"scene\": null,\n"
            "  \"appRules\": [],\n"
            "  \"events\": [],\n"
            "  \"enforce\": false,\n"
            "  \"lastAction\": \"idle\",\n"
            "  \"lastScan\": null\n"
            "}");
  // The replacement leaves no temporary file behind, and a save starts no log.
  EXPECT_EQ(folder_entries(*folder_.fixed), std::vector<std::string>{kStateFileName});
}

// The 200-event file is much longer than the default one, so any tail left over from the first
// write would make the comparison fail.
TEST_F(StorageTest, SaveReplacesTheWholeFile) {
  save_state(state_with_events(200), folder_);
  save_state(default_state(), folder_);
  EXPECT_EQ(read(kStateFileName), serialize_state_pretty(default_state()));
}

// Each snapshot carries its place in time, and write_snapshot must not let an older snapshot
// overwrite text from a newer one that was already written.
TEST_F(StorageTest, AnOlderSnapshotWrittenLastDoesNotUndoANewerOne) {
  AgentState state = default_state();
  state.lastAction = "first";
  StateSnapshot older = snapshot_state(state);
  state.lastAction = "second";
  StateSnapshot newer = snapshot_state(state);
  write_snapshot(newer, folder_);
  write_snapshot(older, folder_);  // a save that was slower to get its turn
  EXPECT_EQ(read(kStateFileName), newer.text);
  // A plain save is a snapshot taken now, newer than both.
  state.lastAction = "third";
  // save_state snapshots the state at the moment of the call, so the later write_snapshot(newer)
  // is refused and the file keeps the "third" state.
  save_state(state, folder_);
  write_snapshot(newer, folder_);
  EXPECT_EQ(read(kStateFileName), serialize_state_pretty(state));
}

TEST_F(StorageTest, FailedSaveLeavesThePreviousFileWhole) {
  AgentState before = state_with_events(1);
  save_state(before, folder_);
  const std::string old_text = serialize_state_pretty(before);
  ASSERT_EQ(read(kStateFileName), old_text);

  // A disk that fills up part-way: writes to regular files stop after 256 bytes.
  rlimit saved{};
  // The current limit is saved so that the test can restore it afterwards without needing
  // privileges.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; with the
  // signal ignored, the write fails with an error instead, which is the failure the save has to
  // survive.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so raising it back to the saved value stays within the
  // unchanged hard limit.
  small.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Two hundred events serialise to far more than 256 bytes, so this save fails part-way through
  // writing.
  save_state(state_with_events(200), folder_);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(read(kStateFileName), old_text);
  // No partial temporary file is left beside the intact original.
  EXPECT_EQ(folder_entries(*folder_.fixed), std::vector<std::string>{kStateFileName});
}

// A regular file sits where the folder should be, so the folder cannot be created; neither call
// may throw or write through the file, and its text stays unchanged.
TEST_F(StorageTest, FolderBlockedByAFileFailsSilently) {
  fs::create_directories(root_ + "/nested");
  ASSERT_TRUE(platform::replace_file_contents(root_ + "/nested/Tarnwick", "not a folder"));
  save_state(default_state(), folder_);
  append_event(state_with_events(1).events[0], folder_);
  EXPECT_EQ(platform::read_whole_file(root_ + "/nested/Tarnwick"), "not a folder");
}

TEST_F(StorageTest, EventsAreAppendedOneLineEachAndTheFolderComesBack) {
  AgentState state = state_with_events(2);
  // This value holds double quotes and non-ASCII UTF-8 bytes, to check how the log and the state
  // file escape text.
  state.events[1].rawValue = "Caf\xc3\xa9 \"Player\".exe";
  append_event(state.events[0], folder_);
  append_event(state.events[1], folder_);
  // Log lines are compact JSON with keys in a fixed order, and each ends with a newline.
  const std::string line1 =
      R"({"id":"event-0-42","sessionId":"session-1","targetType":"app","targetName":"Chat",)"
      R"("rawValue":"chat.exe","pid":42,"action":"closed","createdAt":"0"})"
      "\n";
  const std::string line2 =
      R"({"id":"event-1-42","sessionId":"session-1","targetType":"app","targetName":"Chat",)"
      R"("rawValue":"Caf)"
      "\xc3\xa9"
      R"( \"Player\".exe","pid":42,"action":"closed","createdAt":"1"})"
      "\n";
  EXPECT_EQ(read(kEventLogFileName), line1 + line2);
  save_state(state, folder_);
  // The pretty state file escapes the same value the same way; it differs from the log only by the
  // space after the colon.
  EXPECT_NE(read(kStateFileName)->find("\"rawValue\": \"Caf\xc3\xa9 \\\"Player\\\".exe\""),
            std::string::npos);

  // Deleting the folder while running: the next event creates it again with only later lines.
  fs::remove_all(*folder_.fixed);
  // The append recreates the removed folder and starts a new log, so earlier lines do not come
  // back.
  append_event(state.events[0], folder_);
  EXPECT_EQ(read(kEventLogFileName), line1);
}

// Before appending, a log whose last line has no newline gets one, so the new event always starts
// on its own line.
TEST_F(StorageTest, TornLastLineIsEndedBeforeTheNextEvent) {
  const DistractionEvent event = state_with_events(1).events[0];
  const std::string line = serialize_event(event) + "\n";
  struct Case {
    std::string before;
    std::string after;
  };
  // The cases cover no file, a complete last line, a cut-off line, and a lone "\r", which counts
  // as unterminated and gets "\n" after it.
  const Case cases[] = {
      {"", line},
      {"{\"id\":\"whole\"}\n", "{\"id\":\"whole\"}\n" + line},
      {"{\"id\":\"tor", "{\"id\":\"tor\n" + line},  // cut by a full disk, say
      {"\r", "\r\n" + line},
  };
  for (const auto& c : cases) {
    // Each case starts without the folder; an empty "before" means no log file at all rather than
    // an empty one.
    fs::remove_all(*folder_.fixed);
    if (!c.before.empty()) {
      fs::create_directories(*folder_.fixed);
      ASSERT_TRUE(testing::append_to_file(path(kEventLogFileName), c.before));
    }
    append_event(event, folder_);
    EXPECT_EQ(read(kEventLogFileName), c.after) << c.before;
  }
}

// The first check runs before the folder exists; after that each text is written in turn and must
// be refused.
TEST_F(StorageTest, LoadGivesNoneForMissingBrokenOrForeignFiles) {
  EXPECT_FALSE(load_state(folder_).has_value());
  fs::create_directories(*folder_.fixed);
  const std::string valid = serialize_state_pretty(default_state());
  // The texts are an empty file, a truncated object, a valid document behind a byte-order mark,
  // text that is not valid UTF-8, and a valid document followed by non-whitespace.
  const std::string texts[] = {
      "",
      "{",
      "\xef\xbb\xbf" + valid,  // byte-order mark
      "{\"appRules\":[],\"events\":[],\"enforce\":false,\"lastAction\":\"\xff\"}",  // not UTF-8
      valid + "\nx",
  };
  for (const auto& text : texts) {
    ASSERT_TRUE(platform::replace_file_contents(path(kStateFileName), text));
    EXPECT_FALSE(load_state(folder_).has_value()) << text;
  }
}

// A round trip with many events, a filled session and large time values must compare equal to the
// state that was saved.
TEST_F(StorageTest, LoadReadsWhatSaveWrote) {
  AgentState state = state_with_events(350);
  state.activeSession = FocusSession{"s1",
                                     std::nullopt,
                                     "Deep Work",
                                     std::string("Write"),
                                     std::string("deadlock"),
                                     std::nullopt,
                                     1,
                                     TimeMs{1} << 70};
  state.lastScan = TimeMs{1765800000000};
  state.lastAction = "matched-2";
  save_state(state, folder_);
  // Leftovers of an interrupted save next to the file are ignored.
  ASSERT_TRUE(platform::replace_file_contents(path("agent-state.json.tmp-1-0"), "{"));
  // Only the state file itself is read, so the leftover temporary file does not affect loading.
  EXPECT_EQ(load_state(folder_), state);

  // Blank lines and "\r\n" after the value still load.
  std::string text = serialize_state_pretty(state) + "\r\n\r\n \t";
  ASSERT_TRUE(platform::replace_file_contents(path(kStateFileName), text));
  EXPECT_EQ(load_state(folder_), state);
}

}  // namespace
}  // namespace tarnwick
