/*
 * Checks on_close_requested, which decides whether a window close goes ahead from the agent's
 * active session and a clock. The table shows that the verdict follows the session's force level
 * and end time rather than the stored enforce flag. Asking twice gives the same answer and leaves
 * the state unchanged. Other events pass without the lock being read. A null agent always allows
 * the close.
 */
#include "shell/close_guard.h"

#include <gtest/gtest.h>

#include "shell/session_fixture.h"

namespace tarnwick {
namespace {

using testing::kNow;
using testing::session_with;

// A fixed clock makes end times written relative to kNow fall exactly before, at or after now.
const Clock kClock = [] { return kNow; };

TEST(CloseGuard, VetoesTheCloseOnlyWhileTheSessionIsEnforcedNow) {
  struct Case {
    const char* what;
    std::optional<FocusSession> session;
    bool stored_enforce;
    CloseVerdict expected;
  };
  // The close is vetoed for "standard", "light" and "deadlock" while the end is after now; "light"
  // ending at kNow + 1 still vetoes. An end equal to now counts as ended. "relaxed" or no force
  // level allows the close.
  const Case cases[] = {
      {"no session", std::nullopt, false, CloseVerdict::Allow},
      {"debug session", session_with("relaxed", kNow + 60'000), false, CloseVerdict::Allow},
      {"session without force level", session_with(std::nullopt, kNow + 60'000), false,
       CloseVerdict::Allow},
      {"standard session", session_with("standard", kNow + 60'000), true, CloseVerdict::Veto},
      {"light session", session_with("light", kNow + 1), true, CloseVerdict::Veto},
      {"strict session", session_with("deadlock", kNow + 60'000), true, CloseVerdict::Veto},
      // The stored flag is stale: the decision is made afresh from the session and the clock.
      {"strict session at its end, flag still set", session_with("deadlock", kNow), true,
       CloseVerdict::Allow},
      {"ended standard session, flag still set", session_with("standard", kNow - 1), true,
       CloseVerdict::Allow},
      {"standard session, flag not set", session_with("standard", kNow + 60'000), false,
       CloseVerdict::Veto},
  };
  for (const auto& c : cases) {
    AgentState state;
    state.activeSession = c.session;
    state.enforce = c.stored_enforce;
    SharedAgent agent(state);
    EXPECT_EQ(on_close_requested(WindowEvent::CloseRequested, &agent, kClock), c.expected)
        << c.what;
    // Refused every time, and nothing in the state changes.
    EXPECT_EQ(on_close_requested(WindowEvent::CloseRequested, &agent, kClock), c.expected)
        << c.what;
    // The whole state is compared, so even a change to the stored enforce flag would show.
    EXPECT_EQ(*lock_state(agent), state) << c.what;
  }
}

TEST(CloseGuard, LetsEveryOtherEventPassWithoutTouchingTheState) {
  AgentState state;
  state.activeSession = session_with("deadlock", kNow + 60'000);
  SharedAgent agent(state);
  // A poisoned lock shows that the state is not even looked at.
  testing::poison(agent);
  for (auto event :
       {WindowEvent::Destroyed, WindowEvent::Moved, WindowEvent::Resized, WindowEvent::Focused,
        WindowEvent::Unfocused, WindowEvent::Minimised, WindowEvent::Other}) {
    EXPECT_EQ(on_close_requested(event, &agent, kClock), CloseVerdict::Allow);
  }
  // CloseRequested does take the lock, so the poison surfaces as AgentPoisoned.
  EXPECT_THROW(on_close_requested(WindowEvent::CloseRequested, &agent, kClock), AgentPoisoned);
}

TEST(CloseGuard, ReadsTheRealClockByDefault) {
  AgentState state;
  // An end one hour after the real time keeps the session running whatever kNow is.
  state.activeSession = session_with("deadlock", now_ms() + 3'600'000);
  SharedAgent agent(state);
  EXPECT_EQ(on_close_requested(WindowEvent::CloseRequested, &agent), CloseVerdict::Veto);
  // With no agent there is no session to enforce, so the close is allowed.
  EXPECT_EQ(on_close_requested(WindowEvent::CloseRequested, nullptr), CloseVerdict::Allow);
}

}  // namespace
}  // namespace tarnwick
