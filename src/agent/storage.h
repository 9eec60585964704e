#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/data_folder.h"
#include "agent/records.h"

namespace tarnwick {

inline constexpr const char* kStateFileName = "agent-state.json";
inline constexpr const char* kEventLogFileName = "events.jsonl";

// Rewrites "agent-state.json" whole in the pretty layout; the caller holds the lock. Errors are
// ignored; a failed save leaves the previous file intact.
void save_state(const AgentState& state, const DataFolder& folder = {});

// A save in two halves, so that the slow one may run without the lock: the text, taken with the
// lock held, then its writing. Of two snapshots of one state, the later one to be taken is the
// one the file keeps: an earlier one that comes to be written after it is skipped, since it
// would undo changes the later one holds.
struct StateSnapshot {
  std::string text;
  std::uint64_t sequence = 0;
};
StateSnapshot snapshot_state(const AgentState& state);
void write_snapshot(const StateSnapshot& snapshot, const DataFolder& folder = {});

// Appends the event as one compact line to "events.jsonl"; the caller holds the lock and has
// just added the event to the state. Errors are ignored.
void append_event(const DistractionEvent& event, const DataFolder& folder = {});

// Removes the temporary files of saves that a killed process left in the folder (only names of
// the exact pattern a save writes).
void remove_leftover_temp_files(const DataFolder& folder = {});

// The state stored in the folder, or none when the file is missing, unreadable (a pipe, a
// device or a folder in its place counts as unreadable), not UTF-8 or does not parse.
std::optional<AgentState> load_state(const DataFolder& folder = {});

}  // namespace tarnwick
