#pragma once

#include <cstddef>

#include "agent/agent_state.h"
#include "agent/fixed_values.h"
#include "agent/shared_agent.h"
#include "platform/process_table.h"

namespace tarnwick {

// How many of the newest events a new match is compared with.
inline constexpr std::size_t kDedupWindow = 20;
// Most events kept after the scanner adds one.
inline constexpr std::size_t kEventCap = 200;

// The scanner thread's body with the system's process table: forever, pause and then scan.
// Returns only when the state's lock is poisoned (or a tick fails), ending scanning for the run.
void scanner_loop(SharedAgent agent);

// The same with a given table and clock.
void scanner_loop(SharedAgent agent, platform::ProcessTable table, Clock clock);

// One scan: expires an ended session, lists the processes, ends those an enforced session's
// rules match and records every match. Throws AgentPoisoned at a poisoned lock.
void scan_tick(SharedAgent& agent, platform::ProcessTable& table, const Clock& clock);

}  // namespace tarnwick
