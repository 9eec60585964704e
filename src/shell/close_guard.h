#pragma once

#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/shared_agent.h"
#include "shell/window_event.h"

namespace tarnwick {

enum class CloseVerdict {
  Allow,  // let the event take its course
  Veto,   // cancel the close request; the window stays open
};

// Decides a window event on the window thread. Only a close request is looked at: it is vetoed
// while the active session is enforced, decided afresh under the lock with the clock of this
// moment (the stored enforce flag is not consulted). Every other event is allowed without
// touching the state. Nothing is recorded, saved or changed. With no managed state (never the
// case once the window runs) the close is allowed.
//
// A poisoned state lock is not decided: AgentPoisoned propagates, and the window layer prints
// "agent state poisoned" and ends the program.
CloseVerdict on_close_requested(WindowEvent event, const SharedAgent* managed,
                                const Clock& clock = system_clock());

}  // namespace tarnwick
