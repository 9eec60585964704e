#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/process_info.h"

namespace tarnwick::platform {

// One reading of the system's process table.
struct ProcessListing {
  std::vector<ProcessInfo> processes;
  // The parent id of each entry of `processes`, in the same order; empty where the platform's
  // list does not give them.
  std::vector<std::uint32_t> parent_ids;
  // When each entry of `processes` started, in the system's own units (Linux: clock ticks since
  // boot; Windows: FILETIME ticks) and in the same order; empty where the platform's list does
  // not give them. An id whose process started at another time by the kill names another
  // process, which is left alone.
  std::vector<std::uint64_t> start_times = {};
};

// The two operations the scanner needs from the system. The scanner takes a table as a
// parameter, so tests can hand it a fake one. It lists the table once per scan and ends every
// matching tree given that listing, so a kill need not read the whole table again.
struct ProcessTable {
  // Every running process; empty when the list cannot be taken.
  std::function<ProcessListing()> list_processes;
  // Ends the process that `listing`, taken in the same scan, shows under the id, and its
  // descendants, also those started since the listing; true when the process itself was ended
  // or was already gone, false when it was refused or could not be signalled.
  std::function<bool(const ProcessListing& listing, std::uint32_t pid)> kill_process_tree;
  // The same for several ids at once, one result per id in their order, so that the waits of
  // the trees for their stops overlap; none where the table ends one tree after the other.
  std::function<std::vector<bool>(const ProcessListing& listing,
                                  const std::vector<std::uint32_t>& pids)>
      kill_process_trees = {};
};

// The system's table. Linux reads /proc and signals directly; Windows reads the system's
// process snapshot and ends processes itself.
ProcessTable system_process_table();

// False for the agent's own id and for the ids that do not name one process that may be ended
// (on Linux 0 is the caller's group, 1 is init, and an id that does not fit a positive signed
// id reaches every process; on Windows 0 and 4 are the system's own).
bool may_end_process(std::uint32_t pid, std::uint32_t own_pid);

}  // namespace tarnwick::platform
