#pragma once

// What the listing and the tree kill share of /proc.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_table.h"

namespace tarnwick::platform {

// What /proc/<pid>/stat (or a thread's own stat) tells about one process.
struct StatLine {
  std::string comm;
  char state = '?';
  std::uint32_t ppid = 0;
  std::uint32_t threads = 0;     // live threads, and a leader that has exited before them
  std::uint64_t start_time = 0;  // clock ticks after boot
  bool kernel_thread = false;
};

std::string proc_dir(std::uint32_t pid);

// The stat file at `path`, or none when it cannot be read or does not parse.
std::optional<StatLine> read_stat_file(const std::string& path);

bool is_ended_state(char state);
bool is_stopped_state(char state);

// An ended process or thread that leaves no thread running: nothing of it can act any more.
bool has_ended(const StatLine& stat);

// The ids of /proc/<pid>/task, the process's threads.
std::vector<std::uint32_t> thread_ids(std::uint32_t pid);

// The processes whose parent is `parent`, from a pass over the whole table: for systems whose
// /proc gives no list of a thread's children.
std::vector<std::uint32_t> children_by_table(std::uint32_t parent);

// Ends the trees of the processes that `listing` shows under the ids (process_tree_linux.cpp).
bool kill_linux_tree(const ProcessListing& listing, std::uint32_t pid);
std::vector<bool> kill_linux_trees(const ProcessListing& listing,
                                   const std::vector<std::uint32_t>& pids);

}  // namespace tarnwick::platform
