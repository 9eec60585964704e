/*
 * Applies the end of the active session to the state and maps each way of ending to its
 * last-action text; end_session is end_session_without_saving followed by save_state.
 */
#include "agent/session_end.h"

#include "agent/storage.h"
#include "platform/process_self.h"

namespace tarnwick {

namespace {

std::string_view last_action_of(SessionEnding how) {
  // expired falls through to the return after the switch, as does any value outside the three
  // enumerators.
  switch (how) {
    case SessionEnding::abandoned:
      return last_action::session_abandoned;
    case SessionEnding::completed:
      return last_action::session_completed;
    case SessionEnding::expired:
      break;
  }
  return last_action::session_expired;
}

}  // namespace

void end_session(AgentState& state, const DataFolder& folder, SessionEnding how,
                 const Clock& clock) {
  end_session_without_saving(state, folder, how, clock);
  save_state(state, folder);
}

void end_session_without_saving(AgentState& state, const DataFolder& folder, SessionEnding how,
                                const Clock& clock) {
  // Only an abandoned ending with a session logs an event, and that happens before the reset
  // because make_abandon_event needs the session.
  if (how == SessionEnding::abandoned && state.activeSession) {
    state.events.push_back(
        make_abandon_event(*state.activeSession, platform::own_process_id(), clock));
    append_event(state.events.back(), folder);
  }
  state.activeSession.reset();
  state.enforce = false;
  state.lastAction = std::string(last_action_of(how));
}

}  // namespace tarnwick
