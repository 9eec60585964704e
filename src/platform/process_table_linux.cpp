#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/ascii.h"
#include "platform/process_self.h"
#include "platform/process_table.h"

namespace tarnwick::platform {

namespace {

// What /proc/<pid>/stat tells about one process.
struct StatLine {
  std::string comm;
  char state = '?';
  std::uint32_t ppid = 0;
};

std::optional<std::uint32_t> parse_pid_name(std::string_view text) {
  auto value = parse_decimal(text, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::string proc_dir(std::uint32_t pid) {
  return "/proc/" + std::to_string(pid);
}

// The command name sits between the first "(" and the last ")", since it may itself hold
// blanks and parentheses; the state and the parent id follow.
std::optional<StatLine> read_stat(std::uint32_t pid) {
  int fd = open((proc_dir(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatLine line;
  line.comm = text.substr(open + 1, close - open - 1);
  std::size_t i = close + 1;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size()) return std::nullopt;
  line.state = text[i++];
  while (i < text.size() && text[i] == ' ') ++i;
  std::size_t end = i;
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  auto ppid = parse_pid_name(std::string_view(text).substr(i, end - i));
  if (!ppid) return std::nullopt;
  line.ppid = *ppid;
  return line;
}

std::optional<std::string> read_exe_link(std::uint32_t pid) {
  std::string link = proc_dir(pid) + "/exe";
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer;
}

// The kernel adds " (deleted)" to the link of a program whose file was removed or replaced
// while it runs; such a program still goes by the name it was started under. A file whose own
// name ends so is told apart by its identity: the link's whole text still names it.
std::string without_deleted_mark(std::uint32_t pid, std::string link) {
  constexpr std::string_view mark = " (deleted)";
  if (link.size() <= mark.size() || !link.ends_with(mark)) return link;
  struct stat running {};
  struct stat named {};
  const bool same_file = stat((proc_dir(pid) + "/exe").c_str(), &running) == 0 &&
                         stat(link.c_str(), &named) == 0 && running.st_dev == named.st_dev &&
                         running.st_ino == named.st_ino;
  if (!same_file) link.resize(link.size() - mark.size());
  return link;
}

template <class F>
void for_each_pid(F&& visit) {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (auto pid = parse_pid_name(entry->d_name)) visit(*pid);
  }
  closedir(dir);
}

bool is_ended_state(char state) {
  return state == 'Z' || state == 'X' || state == 'x';
}

// Only the image name is kept, also as the path: folder names would otherwise take part in
// matching, so a rule word followed by a blank in any folder name would end every program
// below that folder.
ProcessListing list_linux_processes() {
  ProcessListing listing;
  for_each_pid([&](std::uint32_t pid) {
    auto exe = read_exe_link(pid);
    // Read after the link: a process that vanished in between is skipped.
    auto stat = read_stat(pid);
    if (!stat || is_ended_state(stat->state)) return;
    ProcessInfo row;
    row.pid = pid;
    if (exe && !exe->empty()) {
      std::string file = without_deleted_mark(pid, std::move(*exe));
      auto slash = file.rfind('/');
      row.name = slash == std::string::npos ? file : file.substr(slash + 1);
    } else {
      row.name = stat->comm;
    }
    row.path = row.name;
    listing.processes.push_back(std::move(row));
    listing.parent_ids.push_back(stat->ppid);
  });
  return listing;
}

bool signal_ok(std::uint32_t pid, int sig) {
  return kill(static_cast<pid_t>(pid), sig) == 0;
}

// One process of the listing, with its parent as last read.
struct Known {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  bool fresh = false;  // parent read now, not taken from the listing
  bool gone = false;
};

// The search for one tree in the scan's listing: the members found, each stopped so that it
// cannot start a child while the rest are gathered and ended.
struct TreeSearch {
  std::vector<Known> known;
  std::unordered_set<std::uint32_t> tree;
  std::vector<std::uint32_t> stopped;
  std::uint32_t own = 0;
};

TreeSearch start_search(const ProcessListing& listing, std::uint32_t root, std::uint32_t own) {
  TreeSearch search;
  search.own = own;
  const std::size_t n = std::min(listing.processes.size(), listing.parent_ids.size());
  search.known.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    search.known.push_back(Known{listing.processes[i].pid, listing.parent_ids[i], false, false});
  }
  search.tree.insert(root);
  return search;
}

// One pass over every known process: each whose parent belongs to the tree joins it and is
// stopped. True when the tree grew.
bool stop_children_pass(TreeSearch& search) {
  bool grew = false;
  for (Known& entry : search.known) {
    if (entry.gone || search.tree.count(entry.pid) != 0 || search.tree.count(entry.parent) == 0) {
      continue;
    }
    // The listing may be older than the tree's stop: a parent id is read again before its
    // process is taken, so an id that passed to another process meanwhile is left alone.
    if (!entry.fresh) {
      entry.fresh = true;
      auto stat = read_stat(entry.pid);
      if (!stat || is_ended_state(stat->state)) {
        entry.gone = true;
        continue;
      }
      entry.parent = stat->ppid;
      if (search.tree.count(entry.parent) == 0) continue;
    }
    if (!may_end_process(entry.pid, search.own)) {
      entry.gone = true;
      continue;
    }
    search.tree.insert(entry.pid);
    if (signal_ok(entry.pid, SIGSTOP)) search.stopped.push_back(entry.pid);
    grew = true;
  }
  return grew;
}

bool kill_linux_tree(const ProcessListing& listing, std::uint32_t pid) {
  const std::uint32_t own = own_process_id();
  if (!may_end_process(pid, own)) return false;
  // Stop the root first so that it cannot start further children while its tree is gathered.
  if (!signal_ok(pid, SIGSTOP)) return errno == ESRCH;
  TreeSearch search = start_search(listing, pid, own);
  // Passes until one adds nothing: no bound, since each pass either adds a member or ends.
  while (stop_children_pass(search)) {
  }
  for (std::uint32_t member : search.stopped) signal_ok(member, SIGKILL);
  if (signal_ok(pid, SIGKILL)) return true;
  return errno == ESRCH;
}

}  // namespace

bool may_end_process(std::uint32_t pid, std::uint32_t own_pid) {
  return pid > 1 && pid <= static_cast<std::uint32_t>(INT_MAX) && pid != own_pid;
}

ProcessTable system_process_table() {
  return ProcessTable{list_linux_processes, kill_linux_tree};
}

}  // namespace tarnwick::platform
