/*
 * Checks restore_state, which loads the state file from a data folder at a given time. It drops an
 * active session that has ended, and it sets enforce from the session's mode rather than from the
 * stored flag, leaving the other fields as loaded. A missing file, a file that cannot be parsed,
 * or a folder in place of the file gives default_state(). It never rewrites the state file. It
 * does delete regular files named like a save's temporary file, "agent-state.json.tmp-" followed
 * by two runs of digits joined by a dash, and it leaves every other entry alone.
 */
#include "agent/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/agent_state.h"
#include "agent/record_write.h"
#include "agent/storage.h"
#include "platform/files.h"
#include "support/scratch_folder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A fixed start-up time in milliseconds, so each case's end time can be placed just before, at or
// after it.
constexpr TimeMs kNow = 1765800000000;

// Positional initialization: id "s1", scene name "Deep Work", the force level, startAt 1 and the
// given end.
FocusSession session_until(TimeMs end, std::optional<std::string> force) {
  return FocusSession{"s1", std::nullopt, "Deep Work", std::nullopt, std::move(force), std::nullopt,
                      1,    end};
}

class RestoreStateTest : public ::testing::Test {
 protected:
  // scratch_ is declared before folder_, and members are initialized in declaration order, so
  // folder_ can be built from the scratch path.
  testing::ScratchFolder scratch_{"tarnwick-startup-"};
  // The full path of the state file inside the fixed data folder.
  std::string path() const { return platform::join_path(*folder_.fixed, kStateFileName); }

  DataFolder folder_{scratch_.path()};
};

TEST_F(RestoreStateTest, NoFileGivesTheDefaultState) {
  EXPECT_EQ(restore_state(folder_, kNow), default_state());
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(RestoreStateTest, SessionEndAndForceLevelDecideWhatIsKept) {
  struct Case {
    const char* name;
    TimeMs end;
    std::optional<std::string> force;
    bool stored_enforce;
    bool kept;
    bool enforce;
  };
  // stored_enforce is set against the expected result on purpose, to show that the stored flag is
  // replaced. A session ending at kNow has ended, so it is dropped, and "Deadlock" counts as
  // debug, which does not enforce.
  const Case cases[] = {
      {"ended before the start", kNow - 1, "deadlock", true, false, false},
      {"ends at this very millisecond", kNow, "standard", true, false, false},
      {"strict and running", kNow + 1, "deadlock", false, true, true},
      {"standard and running", kNow + 60000, "trial", false, true, true},
      {"debug with a stored flag", kNow + 60000, "Deadlock", true, true, false},
      {"no force level", kNow + 60000, std::nullopt, true, true, false},
  };
  for (const auto& c : cases) {
    AgentState stored;
    stored.activeSession = session_until(c.end, c.force);
    stored.scene = SceneInfo{std::nullopt, "Deep Work", 25, std::nullopt, std::nullopt};
    stored.enforce = c.stored_enforce;
    stored.lastAction = "matched-3";
    stored.lastScan = kNow - 1500;
    const std::string text = serialize_state_pretty(stored);
    ASSERT_TRUE(platform::replace_file_contents(path(), text));

    AgentState restored = restore_state(folder_, kNow);
    EXPECT_EQ(restored.activeSession.has_value(), c.kept) << c.name;
    EXPECT_EQ(restored.enforce, c.enforce) << c.name;
    // Everything else stays as loaded, and the file is not touched.
    EXPECT_EQ(restored.lastAction, "matched-3") << c.name;
    EXPECT_EQ(restored.scene, stored.scene) << c.name;
    EXPECT_EQ(restored.lastScan, stored.lastScan) << c.name;
    // The file's bytes are unchanged, so the dropped session and the recomputed flag exist only in
    // memory.
    EXPECT_EQ(platform::read_whole_file(path()), text) << c.name;
  }
}

// A member the state does not know is skipped however deeply it nests.
TEST_F(RestoreStateTest, DeepUnknownMemberKeepsTheEnforcedSession) {
  AgentState stored;
  stored.activeSession = session_until(kNow + 60000, "deadlock");
  stored.enforce = true;
  std::string text = serialize_state_pretty(stored);
  // At both 200 and 5000 levels of nesting, the unknown member must be skipped without losing the
  // known fields.
  for (std::size_t levels : {200u, 5000u}) {
    // Arrays and objects in turn, closed in the order they opened.
    std::string deep = ",\n  \"x\": ";
    // Even i opens an array and odd i opens an object. The closing loop walks i back down with the
    // same parity test, so each closer matches its opener.
    for (std::size_t i = 0; i < levels; ++i) deep += i % 2 ? R"({"a":)" : "[";
    deep += "1";
    for (std::size_t i = levels; i-- > 0;) deep += i % 2 ? "}" : "]";
    std::string with_deep = text;
    // The insert goes just before the last '}', so the leading comma makes "x" the top-level
    // object's last member.
    with_deep.insert(with_deep.rfind('}'), deep);
    ASSERT_TRUE(platform::replace_file_contents(path(), with_deep));

    AgentState restored = restore_state(folder_, kNow);
    EXPECT_EQ(restored.activeSession, stored.activeSession) << levels;
    EXPECT_TRUE(restored.enforce) << levels;
  }
}

TEST_F(RestoreStateTest, UnreadableFileGivesTheDefaultAndStaysAsItIs) {
  // Each text is treated as unreadable. The first lacks "enforce", the second spells it "Enforce",
  // the third starts with a UTF-8 byte order mark, and the fourth has null where "events" should
  // be an array.
  const std::string texts[] = {
      R"({"activeSession":null,"appRules":[],"events":[],"lastAction":"idle"})",  // no enforce
      R"({"appRules":[],"events":[],"Enforce":false,"lastAction":"idle"})",
      "\xef\xbb\xbf" + serialize_state_pretty(default_state()),
      "{\"appRules\":[],\"events\":null,\"enforce\":false,\"lastAction\":\"idle\"}",
  };
  for (const auto& text : texts) {
    ASSERT_TRUE(platform::replace_file_contents(path(), text));
    EXPECT_EQ(restore_state(folder_, kNow), default_state()) << text;
    // The unreadable file is left exactly as it was.
    EXPECT_EQ(platform::read_whole_file(path()), text);
  }
}

TEST_F(RestoreStateTest, LeftoverTempFilesOfSavesAreRemovedAndNothingElse) {
  const std::string stored = serialize_state_pretty(default_state());
  ASSERT_TRUE(platform::replace_file_contents(path(), stored));
  const std::string leftovers[] = {"agent-state.json.tmp-123-0", "agent-state.json.tmp-9-41"};
  // Each name differs from the pattern in one way: a missing or empty digit run, a minus sign, a
  // trailing suffix, letters, a third run, another base name or an extra prefix.
  const std::string others[] = {
      "agent-state.json.tmp-",      "agent-state.json.tmp-12",
      "agent-state.json.tmp-12-",   "agent-state.json.tmp--3",
      "agent-state.json.tmp-1-2.x", "agent-state.json.tmp-a-1",
      "agent-state.json.tmp-1-2-3", "events.jsonl.tmp-1-2",
      "xagent-state.json.tmp-1-2",  "events.jsonl",
  };
  for (const auto& name : leftovers) {
    // The contents do not matter; the leftovers are chosen by name alone.
    ASSERT_TRUE(platform::replace_file_contents(platform::join_path(*folder_.fixed, name), "{"));
  }
  for (const auto& name : others) {
    ASSERT_TRUE(platform::replace_file_contents(platform::join_path(*folder_.fixed, name), "x"));
  }
  // A folder of the pattern's name is not a leftover of ours.
  fs::create_directory(platform::join_path(*folder_.fixed, "agent-state.json.tmp-5-5"));

  // The state file itself is default_state(), so the result shows that the cleanup does not
  // disturb loading.
  EXPECT_EQ(restore_state(folder_, kNow), default_state());
  for (const auto& name : leftovers) {
    EXPECT_FALSE(fs::exists(platform::join_path(*folder_.fixed, name))) << name;
  }
  for (const auto& name : others) {
    EXPECT_TRUE(fs::exists(platform::join_path(*folder_.fixed, name))) << name;
  }
  EXPECT_TRUE(fs::is_directory(platform::join_path(*folder_.fixed, "agent-state.json.tmp-5-5")));
  EXPECT_EQ(platform::read_whole_file(path()), stored);
}

// A folder where the state file should be is treated like an unreadable file.
TEST_F(RestoreStateTest, FolderInPlaceOfTheStateFileGivesTheDefaultState) {
  fs::create_directory(path());
  EXPECT_EQ(restore_state(folder_, kNow), default_state());
}

}  // namespace
}  // namespace tarnwick
