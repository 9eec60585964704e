#include <windows.h>
// clang-format off
#include <winternl.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
  std::uint64_t started = 0;  // creation time, FILETIME ticks
  std::string name;
};

constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// The system's process information in one piece; none when it cannot be had. One call gives
// each process's id, parent id, image name and creation time together, so the creation time
// belongs to the process listed under that id.
std::optional<std::vector<std::uint64_t>> query_processes(ULONG& length) {
  std::vector<std::uint64_t> buffer(64 * 1024);  // 512 KiB, 8-byte aligned
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
    length = 0;
    const NTSTATUS status =
        NtQuerySystemInformation(SystemProcessInformation, buffer.data(), size, &length);
    if (status >= 0) return buffer;
    if (status != kInfoLengthMismatch) return std::nullopt;
    // Processes start between two calls: leave room for more than were there.
    const std::size_t wanted = std::max<std::size_t>(length, size) + size / 2;
    buffer.assign(wanted / sizeof(std::uint64_t) + 1, 0);
  }
  return std::nullopt;
}

// Every process the system lists, in its order; none when no snapshot can be taken.
std::optional<std::vector<SnapshotRow>> take_snapshot() {
  ULONG length = 0;
  auto buffer = query_processes(length);
  if (!buffer) return std::nullopt;
  const auto* base = reinterpret_cast<const unsigned char*>(buffer->data());
  const std::size_t total = std::min<std::size_t>(length, buffer->size() * sizeof(std::uint64_t));
  std::vector<SnapshotRow> rows;
  for (std::size_t offset = 0; offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= total;) {
    SYSTEM_PROCESS_INFORMATION entry;
    std::memcpy(&entry, base + offset, sizeof entry);
    SnapshotRow row;
    row.pid = static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(entry.UniqueProcessId));
    row.parent =
        static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(entry.InheritedFromUniqueProcessId));
    row.started = static_cast<std::uint64_t>(entry.CreateTime.QuadPart);
    if (entry.ImageName.Buffer != nullptr) {
      row.name = narrow(std::wstring_view(entry.ImageName.Buffer, entry.ImageName.Length / 2));
    } else if (row.pid == 0) {
      row.name = "[System Process]";
    }
    rows.push_back(std::move(row));
    if (entry.NextEntryOffset == 0) break;
    offset += entry.NextEntryOffset;
  }
  return rows;
}

ProcessListing list_snapshot() {
  ProcessListing listing;
  auto rows = take_snapshot();
  if (!rows) return listing;
  listing.processes.reserve(rows->size());
  listing.parent_ids.reserve(rows->size());
  listing.start_times.reserve(rows->size());
  for (auto& row : *rows) {
    listing.processes.push_back({row.name, row.name, row.pid});
    listing.parent_ids.push_back(row.parent);
    listing.start_times.push_back(row.started);
  }
  return listing;
}

// The system's start time of the process, as FILETIME ticks; none when it cannot be read.
std::optional<std::uint64_t> creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// One process as a listing or a snapshot shows it.
struct Entry {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::optional<std::uint64_t> started;
};

std::vector<Entry> entries_of(const ProcessListing& listing) {
  std::vector<Entry> entries;
  if (listing.parent_ids.size() != listing.processes.size()) return entries;
  const bool timed = listing.start_times.size() == listing.processes.size();
  entries.reserve(listing.processes.size());
  for (std::size_t i = 0; i < listing.processes.size(); ++i) {
    entries.push_back({listing.processes[i].pid, listing.parent_ids[i],
                       timed ? std::optional(listing.start_times[i]) : std::nullopt});
  }
  return entries;
}

std::optional<std::vector<Entry>> fresh_entries() {
  auto rows = take_snapshot();
  if (!rows) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(rows->size());
  for (const auto& row : *rows) entries.push_back({row.pid, row.parent, row.started});
  return entries;
}

enum class Reach { opened, gone, refused };

struct Opened {
  Reach reach = Reach::refused;
  HANDLE handle = nullptr;
  std::uint64_t started = 0;
};

// Opens the process that holds the id now, known by its creation time. With `expected`, only
// the process that started then: another one that took the id since counts as gone.
Opened open_process(std::uint32_t pid, std::optional<std::uint64_t> expected) {
  HANDLE process =
      OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) {
    // An id that names no process any more is what an already ended one leaves.
    return {GetLastError() == ERROR_INVALID_PARAMETER ? Reach::gone : Reach::refused};
  }
  const auto started = creation_time(process);
  if (!started || (expected && *started != *expected)) {
    CloseHandle(process);
    return {started ? Reach::gone : Reach::refused};
  }
  return {Reach::opened, process, *started};
}

// True when the process was ended or is already on its way out (which refuses a second end).
bool terminate(HANDLE process) {
  return TerminateProcess(process, 1) || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// The members of one tree, each held open: while a handle is open the system gives its id to
// no other process, so a snapshot's parent id that names a member names that member or a
// process that held the id before it, which started earlier.
class Tree {
 public:
  explicit Tree(std::uint32_t own) : own_(own) {}
  ~Tree() {
    for (auto& [pid, member] : members_) CloseHandle(member.handle);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  void add(std::uint32_t pid, const Opened& opened) {
    members_[pid] = {opened.started, opened.handle};
  }

  // Ends the descendants of the members that the entries show; true when any joined.
  bool extend(const std::vector<Entry>& entries) {
    std::multimap<std::uint32_t, const Entry*> children;
    for (const Entry& entry : entries) {
      if (entry.started && members_.count(entry.pid) == 0) children.emplace(entry.parent, &entry);
    }
    std::vector<std::uint32_t> queue;
    for (const auto& [pid, member] : members_) queue.push_back(pid);
    bool grew = false;
    while (!queue.empty()) {
      const std::uint32_t parent = queue.back();
      queue.pop_back();
      const std::uint64_t parent_started = members_.at(parent).started;
      auto [first, last] = children.equal_range(parent);
      for (auto it = first; it != last; ++it) {
        const Entry& child = *it->second;
        // A child starts after its parent; one that started earlier carries a stale id.
        if (*child.started < parent_started || members_.count(child.pid) != 0) continue;
        if (!tried_.insert({child.pid, *child.started}).second) continue;
        if (!may_end_process(child.pid, own_)) continue;
        const Opened opened = open_process(child.pid, child.started);
        // Gone, taken by another process, or not ours to open: it reaches nothing.
        if (opened.reach != Reach::opened) continue;
        terminate(opened.handle);
        add(child.pid, opened);
        queue.push_back(child.pid);
        grew = true;
      }
    }
    return grew;
  }

 private:
  struct Member {
    std::uint64_t started = 0;
    HANDLE handle = nullptr;
  };
  std::uint32_t own_;
  std::map<std::uint32_t, Member> members_;
  // Processes already looked at, by id and creation time.
  std::set<std::pair<std::uint32_t, std::uint64_t>> tried_;
};

std::optional<std::uint64_t> listed_start(const std::vector<Entry>& entries, std::uint32_t pid) {
  for (const Entry& entry : entries) {
    if (entry.pid == pid) return entry.started;
  }
  return std::nullopt;
}

// Ends the process, then its descendants by parent id: first those of the scan's listing, then
// those of fresh snapshots, which also show children started since. Ended processes start no
// children, and a snapshot keeps naming a process's parent after that parent has ended, so the
// passes repeat until one finds no new descendant: then the whole tree is gone, however deep
// and whatever the order of its ids. A process joins only below a member that was opened and
// so is known by its creation time: a root that is gone, or whose id another process took,
// ends nothing and reaches nothing. True when the process itself was ended or was already
// gone, whatever became of its descendants.
bool end_tree(const ProcessListing& listing, std::uint32_t root) {
  const std::uint32_t own = own_process_id();
  if (!may_end_process(root, own)) return false;
  const std::vector<Entry> listed = entries_of(listing);
  const Opened first = open_process(root, listed_start(listed, root));
  if (first.reach == Reach::gone) return true;
  if (first.reach == Reach::refused) return false;
  Tree tree(own);
  tree.add(root, first);
  if (!terminate(first.handle)) return false;
  tree.extend(listed);
  for (;;) {
    auto entries = fresh_entries();
    if (!entries || !tree.extend(*entries)) break;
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
