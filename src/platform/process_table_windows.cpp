#include "agent/process_match.h"
#include "platform/child_process_windows.h"
#include "platform/process_self.h"
#include "platform/process_table.h"

namespace tarnwick::platform {

namespace {

ProcessListing list_with_tasklist() {
  // The exit status and the error stream say nothing we use; what was printed counts.
  auto run = run_captured("tasklist", {"/fo", "csv", "/nh"});
  if (!run) return {};
  return ProcessListing{parse_process_list(run->output), {}};
}

// "taskkill" /T finds the tree itself, so the listing is not needed.
bool kill_with_taskkill(const ProcessListing&, std::uint32_t pid) {
  if (!may_end_process(pid, own_process_id())) return false;
  auto code = run_and_wait("taskkill", {"/PID", std::to_string(pid), "/T", "/F"});
  return code && *code == 0;
}

}  // namespace

bool may_end_process(std::uint32_t pid, std::uint32_t own_pid) {
  // 0 is the System Idle Process, not a process that could be ended.
  return pid != 0 && pid != own_pid;
}

ProcessTable system_process_table() {
  return ProcessTable{list_with_tasklist, kill_with_taskkill};
}

}  // namespace tarnwick::platform
