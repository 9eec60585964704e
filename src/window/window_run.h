#pragma once

#include "agent/shared_agent.h"

namespace tarnwick {

// The window half of start-up: registers the shared state, the close guard and the page
// commands with the window layer, builds the application context on its own thread and runs
// the window until it has closed. Returns the process's exit code: 0 when the window closed,
// 101 when the context could not be built or the window could not run (the reason goes to
// standard error).
int run_window_application(SharedAgent agent);

}  // namespace tarnwick
