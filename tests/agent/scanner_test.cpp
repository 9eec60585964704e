/*
 * Runs scan_tick against a SharedAgent backed by a fresh data folder, a fake process table and a
 * fixed or counting clock. Each test then inspects the locked state snapshot, the saved state file
 * and the event log. A tick stamps lastScan and drops an expired session, and it lists processes
 * once when rules exist. It ends matches only under enforcement and never the agent's own process,
 * and it records events that are deduplicated and capped. FakeTable counts listings and keeps
 * every pid and listing it is asked to end, with hooks that run other code mid-tick to show that
 * the lock is released.
 */
#include "agent/scanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/record_write.h"
#include "agent/storage.h"
#include "platform/process_self.h"
#include "support/scratch_folder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A data folder of its own per test, removed afterwards.
struct TempFolder {
  // Joins a file name onto this test's folder.
  std::string file(const char* name) const { return (fs::path(path) / name).string(); }
  // scratch is declared before path, so path is read from a folder that already exists; reversing
  // the order would read an unconstructed member.
  testing::ScratchFolder scratch{"tarnwick-scan-"};
  std::string path = scratch.path();
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  // Splits on newlines, so each log entry is expected on its own line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A process table that lists fixed rows and records what it was asked to end.
struct FakeTable {
  std::vector<ProcessInfo> rows;
  std::vector<std::uint32_t> parent_ids;
  // What every single kill reports back; false makes the scanner record the event as detected.
  bool kill_result = true;
  int lists = 0;
  std::vector<std::uint32_t> killed;
  // The listing each kill was handed.
  std::vector<platform::ProcessListing> kill_listings;
  // Run inside the list and kill calls, letting a test change the state while the scanner is
  // mid-tick.
  std::function<void()> during_list;
  std::function<void()> during_kill;

  platform::ProcessTable table() {
    // Both callbacks capture this, so the FakeTable must outlive the table returned here.
    return platform::ProcessTable{
        [this] {
          ++lists;
          if (during_list) during_list();
          // Every listing hands out the same rows and parent ids, with the third member left
          // empty.
          return platform::ProcessListing{rows, parent_ids, {}};
        },
        [this](const platform::ProcessListing& listing, std::uint32_t pid) {
          killed.push_back(pid);
          kill_listings.push_back(listing);
          if (during_kill) during_kill();
          return kill_result;
        }};
  }
};

constexpr TimeMs kNow = 1'700'000'000'000;

// The session started a second before kNow and by default ends a minute after it, so it is live at
// kNow.
FocusSession session(std::string id, TimeMs end_at = kNow + 60'000) {
  FocusSession s;
  s.id = std::move(id);
  s.sceneName = "Deep work";
  s.forceLevel = "standard";
  s.startAt = kNow - 1000;
  s.endAt = end_at;
  return s;
}

// The id derives from the label. The tests below rely on a rule with no process names still
// matching a process named as its label in lowercase.
AppRule rule(std::string label, std::vector<std::string> names = {}) {
  AppRule r;
  r.id = "rule-" + label;
  r.label = std::move(label);
  r.processNames = std::move(names);
  return r;
}

// Unrelated events from another session, with pids from 10000 up, used to fill history without
// matching any new event.
DistractionEvent other_event(int n) {
  return DistractionEvent{"old-" + std::to_string(n),
                          "older-session",
                          "app",
                          "Other",
                          "other",
                          static_cast<std::uint32_t>(10'000 + n),
                          "closed",
                          "1"};
}

struct Fixture {
  // folder is declared before agent, so its path exists when the agent is built from it.
  explicit Fixture(AgentState state) : agent(std::move(state), DataFolder{folder.path}) {}

  void tick() {
    auto t = fake.table();
    // The clock lambda reads now at every call, so a test can move time between ticks.
    scan_tick(agent, t, [this] { return now; });
  }
  // Copies the state while holding the lock.
  AgentState snapshot() { return *lock_state(agent); }
  bool state_saved() const { return fs::exists(folder.file(kStateFileName)); }
  std::vector<std::string> log_lines() const { return read_lines(folder.file(kEventLogFileName)); }

  TempFolder folder;
  SharedAgent agent;
  FakeTable fake;
  TimeMs now = kNow;
};

// A live session s1 with the given rules; enforce false means matches are recorded but never
// ended.
AgentState enforced(std::vector<AppRule> rules, bool enforce = true) {
  AgentState s = default_state();
  s.activeSession = session("s1");
  s.scene = SceneInfo{"scene-1", "Deep work", 25, "standard", std::nullopt};
  s.appRules = std::move(rules);
  s.enforce = enforce;
  return s;
}

// With no session the tick only stamps lastScan and sets idle, with no listing and no saved file.
TEST(ScanTick, NoSessionIsIdleAndSavesNothing) {
  AgentState s = default_state();
  s.lastAction = "session-completed";
  Fixture f(s);
  f.tick();
  AgentState after = f.snapshot();
  EXPECT_EQ(after.lastScan, kNow);
  EXPECT_EQ(after.lastAction, "idle");
  EXPECT_EQ(f.fake.lists, 0);
  EXPECT_FALSE(f.state_saved());
  f.now += 1500;
  f.tick();
  EXPECT_EQ(f.snapshot().lastScan, kNow + 1500);
}

TEST(ScanTick, ExpiresAtExactlyTheEndTime) {
  // Covers the boundary: a session whose endAt equals now has already expired, while one a
  // millisecond later has not.
  for (TimeMs end_at : {kNow, kNow - 1, kNow + 1}) {
    AgentState s = enforced({rule("Game")});
    s.activeSession = session("s1", end_at);
    s.events = {other_event(1)};
    Fixture f(s);
    f.fake.rows = {{"game", "game", 4242}};
    f.tick();
    AgentState after = f.snapshot();
    const bool expired = end_at <= kNow;
    EXPECT_EQ(after.activeSession.has_value(), !expired);
    EXPECT_EQ(after.enforce, !expired);
    EXPECT_EQ(after.lastAction, expired ? "session-expired" : "matched-1");
    EXPECT_EQ(f.fake.lists, expired ? 0 : 1);
    // The scene, the rules and the events stay; the file holds the state after the tick.
    EXPECT_EQ(after.scene, s.scene);
    EXPECT_EQ(after.appRules, s.appRules);
    EXPECT_EQ(after.events.front(), other_event(1));
    // The saved file equals the pretty form of the state after the tick, both when expiring and
    // when matching.
    EXPECT_EQ(read_file(f.folder.file(kStateFileName)), serialize_state_pretty(after));
  }
}

// Without rules the process table is never consulted and nothing is written.
TEST(ScanTick, SessionWithoutRulesListsNothingAndSavesNothing) {
  Fixture f(enforced({}));
  f.tick();
  EXPECT_EQ(f.snapshot().lastAction, "active-no-app-rules");
  EXPECT_EQ(f.fake.lists, 0);
  EXPECT_FALSE(f.state_saved());
}

TEST(ScanTick, NoMatchIsClearAndSaved) {
  Fixture f(enforced({rule("Game")}));
  f.fake.rows = {{"editor", "/usr/bin/editor", 300}};
  f.tick();
  AgentState after = f.snapshot();
  EXPECT_EQ(after.lastAction, "active-clear");
  EXPECT_TRUE(after.events.empty());
  EXPECT_TRUE(f.fake.killed.empty());
  // A clear scan is saved, unlike the idle and no-rules cases.
  EXPECT_EQ(read_file(f.folder.file(kStateFileName)), serialize_state_pretty(after));
}

TEST(ScanTick, EndedOnlyUnderEnforcementAndClosedOnlyWhenEnded) {
  // A kill happens only under enforcement and never for the agent's own pid. The action is closed
  // only when the kill reports success, and detected otherwise. Game.exe matches the row GAME.EXE
  // despite the case, and rawValue keeps the row's spelling.
  const std::uint32_t own = platform::own_process_id();
  struct Case {
    const char* what;
    bool enforce;
    std::uint32_t pid;
    bool kill_result;
    bool expect_kill;
    const char* action;
  };
  const Case cases[] = {
      {"debug session", false, 4242, true, false, "detected"},
      {"enforced and ended", true, 4242, true, true, "closed"},
      {"enforced but ending failed", true, 4242, false, true, "detected"},
      {"the agent itself", true, own, true, false, "detected"},
      {"the agent itself in debug", false, own, true, false, "detected"},
  };
  for (const Case& c : cases) {
    Fixture f(enforced({rule("Game Launcher", {"Game.exe"})}, c.enforce));
    f.fake.rows = {{"editor", "editor", 300}, {"GAME.EXE", "GAME.EXE", c.pid}};
    f.fake.kill_result = c.kill_result;
    f.now = kNow + 7;
    f.tick();
    AgentState after = f.snapshot();
    EXPECT_EQ(f.fake.killed,
              c.expect_kill ? std::vector<std::uint32_t>{c.pid} : std::vector<std::uint32_t>{})
        << c.what;
    ASSERT_EQ(after.events.size(), 1u) << c.what;
    const std::string pid = std::to_string(c.pid);
    const std::string at = time_to_decimal(kNow + 7);
    // The id is event-, then the tick time, then the pid; createdAt is the same time in decimal.
    EXPECT_EQ(after.events[0], (DistractionEvent{"event-" + at + "-" + pid, "s1", "app",
                                                 "Game Launcher", "GAME.EXE", c.pid, c.action, at}))
        << c.what;
    EXPECT_EQ(after.lastAction, "matched-1") << c.what;
    // One event gives exactly one log line, the compact serialization of that event.
    EXPECT_EQ(f.log_lines(), std::vector<std::string>{serialize_event(after.events[0])}) << c.what;
    EXPECT_EQ(read_file(f.folder.file(kStateFileName)), serialize_state_pretty(after)) << c.what;
  }
}

TEST(ScanTick, EventIdAndCreationTimeAreTwoClockReadings) {
  Fixture f(enforced({rule("Game")}, false));
  f.fake.rows = {{"game", "game", 9}};
  auto t = f.fake.table();
  TimeMs reading = kNow;
  // Each clock call returns the next millisecond, which exposes how many readings a tick takes and
  // in what order.
  scan_tick(f.agent, t, [&] { return reading++; });
  // Readings: last scan, expiry test, then the event's id and its creation time.
  AgentState after = f.snapshot();
  ASSERT_EQ(after.events.size(), 1u);
  // With kNow read first, the id uses the third reading, kNow + 2, and createdAt uses the fourth,
  // kNow + 3.
  EXPECT_EQ(after.events[0].id, "event-" + time_to_decimal(kNow + 2) + "-9");
  EXPECT_EQ(after.events[0].createdAt, time_to_decimal(kNow + 3));
}

// A process that is still running is ended again on each tick, but its event is recorded and
// logged only once.
TEST(ScanTick, SameProcessOnTheNextTickIsEndedAgainButRecordedOnce) {
  Fixture f(enforced({rule("Game")}));
  f.fake.rows = {{"game", "game", 4242}};
  f.tick();
  f.now += 1500;
  f.tick();
  AgentState after = f.snapshot();
  EXPECT_EQ(f.fake.killed, (std::vector<std::uint32_t>{4242, 4242}));
  EXPECT_EQ(after.events.size(), 1u);
  EXPECT_EQ(after.lastAction, "matched-1");
  EXPECT_EQ(f.log_lines().size(), 1u);
}

TEST(ScanTick, EveryKillOfATickSearchesTheTreeInThatTicksOneListing) {
  Fixture f(enforced({rule("Game"), rule("Chat")}));
  // Ids far from the agent's own, which is small under wine.
  f.fake.rows = {{"game", "game", 900040}, {"helper", "helper", 900041}, {"chat", "chat", 900007}};
  // helper's parent is game, so it sits in the tree under 900040; helper matches no rule itself
  // and is never handed over.
  f.fake.parent_ids = {1, 900040, 900041};
  f.tick();
  // Both kills of the tick share its single listing.
  EXPECT_EQ(f.fake.lists, 1);
  EXPECT_EQ(f.fake.killed, (std::vector<std::uint32_t>{900040, 900007}));
  for (const auto& listing : f.fake.kill_listings) {
    EXPECT_EQ(listing.processes, f.fake.rows);
    EXPECT_EQ(listing.parent_ids, f.fake.parent_ids);
  }
}

TEST(ScanTick, ATableThatEndsManyTreesAtOnceGetsTheTicksIdsInMatchOrder) {
  Fixture f(enforced({rule("Game"), rule("Chat")}));
  const std::uint32_t own = platform::own_process_id();
  // The agent's own process is matched but never handed over; a refused kill is "detected".
  f.fake.rows = {{"chat", "chat", 900007},
                 {"game", "game", 900040},
                 {"game", "game", own},
                 {"game", "game", 900041}};
  std::vector<std::vector<std::uint32_t>> batches;
  auto table = f.fake.table();
  table.kill_process_trees = [&](const platform::ProcessListing& listing,
                                 const std::vector<std::uint32_t>& pids) {
    EXPECT_EQ(listing.processes, f.fake.rows);
    batches.push_back(pids);
    // Results line up with the pids: 900040 is ended, 900041 is refused and 900007 is ended.
    return std::vector<bool>{true, false, true};
  };
  scan_tick(f.agent, table, [&] { return f.now; });
  EXPECT_TRUE(f.fake.killed.empty()) << "ended one by one as well";
  // One batch per tick, with pids in match order and the agent's own pid left out.
  EXPECT_EQ(batches, (std::vector<std::vector<std::uint32_t>>{{900040, 900041, 900007}}));
  std::vector<std::pair<std::uint32_t, std::string>> recorded;
  for (const auto& event : f.snapshot().events) recorded.emplace_back(event.pid, event.action);
  // Events stay grouped by rule: the three Game matches in row order, with own recorded as
  // detected, then the Chat match.
  EXPECT_EQ(recorded,
            (std::vector<std::pair<std::uint32_t, std::string>>{
                {900040, "closed"}, {own, "detected"}, {900041, "detected"}, {900007, "closed"}}));
  // Every match is counted, including the agent's own process.
  EXPECT_EQ(f.snapshot().lastAction, "matched-4");
}

TEST(ScanTick, DeduplicationLooksAtTheNewestTwentyOnly) {
  // A new event is skipped when one of the newest 20 stored events has the same session, label and
  // pid. With 19 newer events it is still deduplicated; with 20 newer events it is recorded.
  const DistractionEvent equal{"event-1-4242", "s1", "app", "Game", "game", 4242, "closed", "1"};
  struct Case {
    const char* what;
    DistractionEvent earlier;
    int newer;  // events recorded after it
    bool recorded;
  };
  DistractionEvent other_session = equal, other_label = equal, other_pid = equal;
  other_session.sessionId = "s0";
  other_label.targetName = "game";  // the label compares exactly, not by key
  // Differing only in pid is enough for a new event to be recorded.
  other_pid.pid = 4243;
  const Case cases[] = {
      {"equal, newest", equal, 0, false},        {"equal, 19 newer", equal, 19, false},
      {"equal, 20 newer", equal, 20, true},      {"equal, 25 newer", equal, 25, true},
      {"other session", other_session, 0, true}, {"other label", other_label, 0, true},
      {"other process", other_pid, 0, true},
  };
  for (const Case& c : cases) {
    AgentState s = enforced({rule("Game")});
    s.events.push_back(c.earlier);
    for (int i = 0; i < c.newer; ++i) s.events.push_back(other_event(i));
    Fixture f(s);
    f.fake.rows = {{"game", "game", 4242}};
    f.tick();
    AgentState after = f.snapshot();
    EXPECT_EQ(after.events.size(), s.events.size() + (c.recorded ? 1 : 0)) << c.what;
    EXPECT_EQ(f.log_lines().size(), c.recorded ? 1u : 0u) << c.what;
    // Counted and ended either way.
    EXPECT_EQ(after.lastAction, "matched-1") << c.what;
    EXPECT_EQ(f.fake.killed.size(), 1u) << c.what;
  }
}

TEST(ScanTick, EventCapAfterEachScannerEvent) {
  // At most 200 events are kept after recording, and the oldest are dropped. Worked: 203 before
  // plus the new one gives 204, which is trimmed to 200, so the front is other_event(4).
  for (int before : {199, 200, 203, 350}) {
    AgentState s = enforced({rule("Game")});
    for (int i = 0; i < before; ++i) s.events.push_back(other_event(i));
    Fixture f(s);
    f.fake.rows = {{"game", "game", 4242}};
    f.tick();
    AgentState after = f.snapshot();
    const std::size_t kept = std::min<std::size_t>(before + 1, 200);
    ASSERT_EQ(after.events.size(), kept) << before;
    // The oldest go; the newest stays last.
    EXPECT_EQ(after.events.front(), other_event(before + 1 - static_cast<int>(kept))) << before;
    EXPECT_EQ(after.events.back().pid, 4242u) << before;
  }
}

TEST(ScanTick, TwoRulesMatchingOneProcess) {
  // Both rules match the same row regardless of case; each gets its own kill and event, in rule
  // order.
  Fixture f(enforced({rule("Games", {"solitaire"}), rule("Cards", {"Solitaire.exe"})}));
  f.fake.rows = {{"Solitaire.exe", "Solitaire.exe", 77}};
  f.tick();
  AgentState after = f.snapshot();
  EXPECT_EQ(after.lastAction, "matched-2");
  EXPECT_EQ(f.fake.killed, (std::vector<std::uint32_t>{77, 77}));
  ASSERT_EQ(after.events.size(), 2u);
  EXPECT_EQ(after.events[0].targetName, "Games");
  EXPECT_EQ(after.events[1].targetName, "Cards");
  // Built in the same millisecond, the two carry the same id.
  EXPECT_EQ(after.events[0].id, after.events[1].id);
}

TEST(ScanTick, EventsComeOutGroupedByRuleInRuleOrder) {
  // Events follow rule order, and within a rule they follow row order. Alpha yields pids 2 and 3,
  // and Beta yields 1 and 2, because a2 matches both rules; zz matches none.
  Fixture f(enforced({rule("Alpha", {"a1", "a2"}), rule("Beta", {"b1", "a2"})}, false));
  f.fake.rows = {{"b1", "b1", 1}, {"a2", "a2", 2}, {"a1", "a1", 3}, {"zz", "zz", 4}};
  f.tick();
  AgentState after = f.snapshot();
  std::vector<std::pair<std::string, std::uint32_t>> order;
  for (const auto& e : after.events) order.emplace_back(e.targetName, e.pid);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::uint32_t>>{
                       {"Alpha", 2}, {"Alpha", 3}, {"Beta", 1}, {"Beta", 2}}));
  EXPECT_EQ(after.lastAction, "matched-4");
}

TEST(ScanTick, KeepsItsCopiesWhenTheSessionChangesMeanwhile) {
  Fixture f(enforced({rule("Game")}));
  f.fake.rows = {{"game", "game", 4242}};
  // Another thread replaces the session while the list runs, and ends it while the kill runs;
  // both need the lock, so they also show that it is free at those moments.
  f.fake.during_list = [&] {
    auto state = lock_state(f.agent);
    state->activeSession = session("s2");
    state->appRules = {rule("Other")};
    state->enforce = false;
    state->lastAction = "session-synced";
  };
  f.fake.during_kill = [&] {
    auto state = lock_state(f.agent);
    state->activeSession.reset();
    state->lastAction = "session-abandoned";
  };
  f.tick();
  AgentState after = f.snapshot();
  // The tick ends the pid using its own copy of the rules and enforce flag, taken before the list,
  // so the Other rule and enforce false set meanwhile have no effect.
  EXPECT_EQ(f.fake.killed, std::vector<std::uint32_t>{4242});
  ASSERT_EQ(after.events.size(), 1u);
  EXPECT_EQ(after.events[0].sessionId, "s1");
  EXPECT_EQ(after.events[0].action, "closed");
  // The tick's result overwrites lastAction, but the session cleared during the kill stays
  // cleared.
  EXPECT_EQ(after.lastAction, "matched-1");
  EXPECT_FALSE(after.activeSession.has_value());
}

TEST(ScanTick, UndecodableNamesAreRecordedAsText) {
  Fixture f(enforced({rule("Game")}, false));
  // An invalid byte in the name is replaced when the event is built, and rawValue comes from the
  // row's first field, not from its path.
  f.fake.rows = {{"game \xFF", "/opt/game \xFF", 5}};
  f.tick();
  AgentState after = f.snapshot();
  ASSERT_EQ(after.events.size(), 1u);
  EXPECT_EQ(after.events[0].rawValue, "game \xEF\xBF\xBD");
}

// An empty listing counts as clear and is saved.
TEST(ScanTick, AnEmptyListIsClear) {
  Fixture f(enforced({rule("Game")}));
  f.fake.rows = {};
  f.tick();
  EXPECT_EQ(f.snapshot().lastAction, "active-clear");
  EXPECT_TRUE(f.state_saved());
}

TEST(ScanTick, PoisonedLockStopsTheScanner) {
  Fixture f(enforced({rule("Game")}));
  // Throwing while the lock guard is alive marks the agent poisoned.
  try {
    auto state = lock_state(f.agent);
    throw std::runtime_error("fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(f.agent.poisoned());
  auto t = f.fake.table();
  // scan_tick refuses to run on a poisoned agent.
  EXPECT_THROW(scan_tick(f.agent, t, [] { return kNow; }), AgentPoisoned);
  // The loop returns after its first pause instead of scanning on.
  scanner_loop(f.agent, f.fake.table(), [] { return kNow; });
  // No pass of the loop reached the table.
  EXPECT_EQ(f.fake.lists, 0);
}

}  // namespace
}  // namespace tarnwick
