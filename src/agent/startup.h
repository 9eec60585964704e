#pragma once

#include "agent/records.h"
#include "agent/shared_agent.h"
#include "core/time_value.h"

namespace tarnwick {

// The state to start from: the stored one, or the default when the file is missing, unreadable
// or does not parse; a session that has ended by `now` is dropped (nothing is saved) and the
// enforce flag is worked out afresh.
AgentState restore_state(const DataFolder& folder, TimeMs now);

// Start the agent's long-running threads, detached. False when the thread could not start.
bool spawn_server_thread(const SharedAgent& agent);
bool spawn_scanner_thread(const SharedAgent& agent);

// The headless half of start-up: restore, share, start the server and the scanner. Exits the
// process with 101 and "failed to spawn thread" when a thread cannot start.
SharedAgent start_agent();

}  // namespace tarnwick
