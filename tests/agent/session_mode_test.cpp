/*
 * Checks how a focus session's force level and end time give the agent's mode and whether it
 * enforces, and how abandon and app events take their ids and times from a clock. In these cases
 * only "deadlock" gives "strict", and "trial", "light" and "standard" give "standard"; any other
 * level, including none, gives "debug" without enforcement. A session counts as ended once now
 * reaches its endAt, and an ended or absent session reads "standard" whatever its level. TimeMs
 * holds values past 64 bits, and all of its bits take part in comparisons and in decimal output.
 */
#include "agent/session_mode.h"

#include <gtest/gtest.h>

#include "agent/agent_state.h"

namespace tarnwick {
namespace {

// Only the end time and force level vary; the id is always "s1", and startAt keeps its default.
FocusSession session_ending(TimeMs end_at, std::optional<std::string> force_level) {
  FocusSession s;
  s.id = "s1";
  s.sceneName = "Deep work";
  s.forceLevel = std::move(force_level);
  s.endAt = end_at;
  return s;
}

TEST(AgentMode, ForceLevelTable) {
  const TimeMs now = 1'000'000;
  struct Case {
    std::optional<std::string> level;
    std::string_view mode;
    bool enforced;
  };
  // Levels must match exactly. Different case, a trailing space, an empty string, no level or an
  // unknown name all give "debug" and no enforcement, even while the session runs.
  const Case cases[] = {
      {"trial", "standard", true},  {"light", "standard", true},    {"standard", "standard", true},
      {"deadlock", "strict", true}, {std::nullopt, "debug", false}, {"", "debug", false},
      {"Deadlock", "debug", false}, {"deadlock ", "debug", false},  {"focus", "debug", false},
  };
  for (const Case& c : cases) {
    std::optional<FocusSession> s = session_ending(now + 1, c.level);
    EXPECT_EQ(agent_mode(s, now), c.mode) << c.level.value_or("<none>");
    EXPECT_EQ(enforcing(s, now), c.enforced) << c.level.value_or("<none>");
  }
}

TEST(AgentMode, EndBoundaryAndNoSession) {
  const TimeMs now = 5000;
  // endAt equal to now has already ended, so "deadlock" no longer counts and the mode falls back
  // to "standard".
  std::optional<FocusSession> ends_now = session_ending(now, "deadlock");
  EXPECT_EQ(agent_mode(ends_now, now), "standard");
  EXPECT_FALSE(enforcing(ends_now, now));

  std::optional<FocusSession> one_ms_ahead = session_ending(now + 1, "deadlock");
  EXPECT_EQ(agent_mode(one_ms_ahead, now), "strict");
  EXPECT_TRUE(enforcing(one_ms_ahead, now));

  EXPECT_EQ(agent_mode(std::optional<FocusSession>{}, now), "standard");
  EXPECT_FALSE(enforcing(std::optional<FocusSession>{}, now));
}

TEST(AgentMode, SessionEndsAtItsEndMillisecond) {
  // The shift by 64 compiles only because TimeMs is wider than 64 bits.
  const TimeMs two64 = TimeMs{1} << 64;
  struct Case {
    TimeMs end_at, now;
    bool ended;
  };
  const Case cases[] = {
      {5000, 4999, false},       {5000, 5000, true},       {5000, 5001, true},
      {two64 + 1, two64, false}, {two64, two64 + 1, true}, {0, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_ended(session_ending(c.end_at, "light"), c.now), c.ended)
        << time_to_decimal(c.end_at) << " at " << time_to_decimal(c.now);
  }
}

TEST(AgentMode, StartInTheFutureStillEnforces) {
  const TimeMs now = 5000;
  std::optional<FocusSession> s = session_ending(now + 10'000, "light");
  // startAt later than now is not checked; only the end decides enforcement.
  s->startAt = now + 5000;
  EXPECT_TRUE(enforcing(s, now));
}

TEST(AgentMode, ComparesAllOfOneHundredTwentyEightBits) {
  const TimeMs two64 = TimeMs{1} << 64;
  // Truncated to 64 bits these would compare the other way round.
  std::optional<FocusSession> s = session_ending(two64 + 1, "standard");
  EXPECT_TRUE(enforcing(s, two64));
  EXPECT_FALSE(enforcing(s, two64 + 1));
  // A small now such as 2 is still before an end just past 2^64, so the session keeps enforcing.
  EXPECT_TRUE(enforcing(s, 2));
  EXPECT_EQ(time_to_decimal(two64 + 1), "18446744073709551617");
  EXPECT_EQ(time_to_decimal(~TimeMs{0}), "340282366920938463463374607431768211455");
}

TEST(AgentMode, ClockBeforeEpochReadsZero) {
  FocusSession s = session_ending(1, std::nullopt);
  // With the clock at 0 and the session ending at 1, the session is running with no level, so the
  // event records the mode "debug" as its rawValue.
  DistractionEvent e = make_abandon_event(s, 42, [] { return TimeMs{0}; });
  EXPECT_EQ(e.id, "event-0-abandon");
  EXPECT_EQ(e.createdAt, "0");
  EXPECT_EQ(e.rawValue, "debug");
  EXPECT_TRUE(enforcing(std::optional<FocusSession>(session_ending(1, "light")), 0));
}

TEST(Events, KindsCarryTheirFixedFields) {
  TimeMs tick = 100;
  // Each call returns tick and then increments it, so successive clock reads give 100, 101, 102
  // and so on.
  Clock clock = [&tick] { return tick++; };
  // The first event reads the clock twice: 100 goes into the id together with 77, and 101 becomes
  // createdAt.
  DistractionEvent closed = make_app_event("s1", "Chat", "Chat.exe", 77, true, clock);
  EXPECT_EQ(closed, (DistractionEvent{"event-100-77", "s1", "app", "Chat", "Chat.exe", 77, "closed",
                                      "101"}));
  DistractionEvent detected = make_app_event("s1", "Chat", "Chat.exe", 77, false, clock);
  EXPECT_EQ(detected.action, "detected");

  // The detected event used 102 and 103, so the abandon event reads 104 for its id and 105 for
  // createdAt. Its rawValue is "standard" because the session has already ended.
  FocusSession ended = session_ending(50, "deadlock");  // ended before the clock's 102
  DistractionEvent abandon = make_abandon_event(ended, 9, clock);
  EXPECT_EQ(abandon, (DistractionEvent{"event-104-abandon", "s1", "agent", "Abandon Session",
                                       "standard", 9, "abandoned", "105"}));
}

}  // namespace
}  // namespace tarnwick
