#pragma once

#include "agent/agent_state.h"
#include "agent/records.h"
#include "agent/shared_agent.h"

namespace tarnwick {

enum class SessionEnding { abandoned, completed, expired };

// Ends the active session, the caller holding the lock: an abandoned session first gets its
// abandon event, added to the events (never trimmed here) and appended to the log; then the
// session and the enforce flag are cleared, the last action set and the state saved. Scene and
// rules stay. Without an active session only the clearing, the last action and the save remain.
void end_session(AgentState& state, const DataFolder& folder, SessionEnding how,
                 const Clock& clock);

// The same but the save, for a caller that has the state saved by other means.
void end_session_without_saving(AgentState& state, const DataFolder& folder, SessionEnding how,
                                const Clock& clock);

}  // namespace tarnwick
