#pragma once

#include "agent/records.h"
#include "agent/shared_agent.h"
#include "core/time_value.h"

namespace tarnwick {

// Readies the process for a long run: the soft limit of open files raised to the hard one, a
// write past a file-size limit made an error instead of the end of the process, and the
// terminal's hang-up ignored.
void prepare_agent_process();

// The state to start from: the stored one, or the default when the file is missing, unreadable
// or does not parse; a session that has ended by `now` is dropped (nothing is saved) and the
// enforce flag is worked out afresh. Temporary files that saves of a killed run left in the
// folder are removed first.
AgentState restore_state(const DataFolder& folder, TimeMs now);

// Start the agent's long-running threads, detached. False when the thread could not start.
bool spawn_server_thread(const SharedAgent& agent);
bool spawn_scanner_thread(const SharedAgent& agent);

// The headless half of start-up: restore, share, start the server and the scanner. Exits the
// process with 101 and "failed to spawn thread" when a thread cannot start.
SharedAgent start_agent();

}  // namespace tarnwick
