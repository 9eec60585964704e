#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process_self.h"
#include "platform/process_table.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {

namespace {

// One entry of the system's process snapshot.
struct SnapshotRow {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::string name;
};

// Every process the system lists, in its order; none when no snapshot can be taken.
std::optional<std::vector<SnapshotRow>> take_snapshot() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<SnapshotRow> rows;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    std::size_t length = 0;
    while (length < MAX_PATH && entry.szExeFile[length] != L'\0') ++length;
    rows.push_back({static_cast<std::uint32_t>(entry.th32ProcessID),
                    static_cast<std::uint32_t>(entry.th32ParentProcessID),
                    narrow(std::wstring_view(entry.szExeFile, length))});
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
  return rows;
}

ProcessListing list_snapshot() {
  ProcessListing listing;
  auto rows = take_snapshot();
  if (!rows) return listing;
  listing.processes.reserve(rows->size());
  listing.parent_ids.reserve(rows->size());
  for (auto& row : *rows) {
    listing.processes.push_back({row.name, row.name, row.pid});
    listing.parent_ids.push_back(row.parent);
  }
  return listing;
}

// The system's start time of the process, as FILETIME ticks; none when it cannot be read.
std::optional<std::uint64_t> creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

enum class EndOutcome { ended, gone, refused, not_a_child };

struct Ended {
  EndOutcome outcome = EndOutcome::refused;
  std::optional<std::uint64_t> started;  // when it can be read
};

// Ends one process. With `parent_started`, a process that started before its listed parent
// is left alone: that parent id is stale (the parent ended and its id was reused).
Ended end_one(std::uint32_t pid, std::optional<std::uint64_t> parent_started) {
  HANDLE process =
      OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) {
    // An id that names no process any more is what an already ended one leaves.
    return {GetLastError() == ERROR_INVALID_PARAMETER ? EndOutcome::gone : EndOutcome::refused,
            std::nullopt};
  }
  Ended result{EndOutcome::ended, creation_time(process)};
  if (parent_started && result.started && *result.started < *parent_started) {
    result.outcome = EndOutcome::not_a_child;
  } else if (!TerminateProcess(process, 1)) {
    // A process that is already on its way out refuses to be ended a second time.
    result.outcome =
        WaitForSingleObject(process, 0) == WAIT_OBJECT_0 ? EndOutcome::gone : EndOutcome::refused;
  }
  CloseHandle(process);
  return result;
}

// One process and its listed parent.
struct Link {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
};

std::vector<Link> links_of(const ProcessListing& listing) {
  std::vector<Link> links;
  if (listing.parent_ids.size() != listing.processes.size()) return links;
  links.reserve(listing.processes.size());
  for (std::size_t i = 0; i < listing.processes.size(); ++i) {
    links.push_back({listing.processes[i].pid, listing.parent_ids[i]});
  }
  return links;
}

std::optional<std::vector<Link>> fresh_links() {
  auto rows = take_snapshot();
  if (!rows) return std::nullopt;
  std::vector<Link> links;
  links.reserve(rows->size());
  for (const auto& row : *rows) links.push_back({row.pid, row.parent});
  return links;
}

// Ends the process, then its descendants by parent id: first those of the scan's listing, then
// those of fresh snapshots, which also show children started since. Ended processes start no
// children, and a snapshot keeps naming a process's parent after that parent has ended, so the
// passes repeat until one finds no new descendant: then the whole tree is gone, however deep
// and whatever the order of its ids. True when the process itself was ended or was already
// gone, whatever became of its descendants.
bool end_tree(const ProcessListing& listing, std::uint32_t root) {
  const std::uint32_t own = own_process_id();
  if (!may_end_process(root, own)) return false;
  const Ended first = end_one(root, std::nullopt);
  if (first.outcome == EndOutcome::refused) return false;

  // Members whose children are sought, with their start times.
  std::map<std::uint32_t, std::optional<std::uint64_t>> tree{{root, first.started}};
  std::set<std::uint32_t> handled{root};
  // Ends the descendants the links show; true when it found any.
  auto end_descendants = [&](const std::vector<Link>& links) {
    bool grew = false;
    // A child's entry may come before its parent's: repeat until a round finds nothing.
    for (bool again = true; again;) {
      again = false;
      for (const Link& link : links) {
        auto parent = tree.find(link.parent);
        if (parent == tree.end() || handled.count(link.pid) != 0) continue;
        if (!may_end_process(link.pid, own)) continue;
        const Ended ended = end_one(link.pid, parent->second);
        handled.insert(link.pid);
        if (ended.outcome == EndOutcome::not_a_child) continue;
        tree[link.pid] = ended.started;
        again = grew = true;
      }
    }
    return grew;
  };
  end_descendants(links_of(listing));
  for (;;) {
    auto links = fresh_links();
    if (!links || !end_descendants(*links)) break;
  }
  return true;
}

}  // namespace

bool may_end_process(std::uint32_t pid, std::uint32_t own_pid) {
  // 0 is the System Idle Process and 4 the System process: neither can be ended.
  return pid != 0 && pid != 4 && pid != own_pid;
}

ProcessTable system_process_table() {
  return ProcessTable{list_snapshot, end_tree};
}

}  // namespace tarnwick::platform
