#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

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
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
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
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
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
  // An executable replaced or removed while running still names the file it was started from.
  constexpr std::string_view deleted = " (deleted)";
  if (buffer.size() > deleted.size() && buffer.ends_with(deleted)) {
    buffer.resize(buffer.size() - deleted.size());
  }
  return buffer;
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

std::vector<ProcessInfo> list_linux_processes() {
  std::vector<ProcessInfo> rows;
  for_each_pid([&](std::uint32_t pid) {
    auto exe = read_exe_link(pid);
    // Read after the link: a process that vanished in between is skipped.
    auto stat = read_stat(pid);
    if (!stat || is_ended_state(stat->state)) return;
    ProcessInfo row;
    row.pid = pid;
    if (exe && !exe->empty()) {
      auto slash = exe->rfind('/');
      row.name = slash == std::string::npos ? *exe : exe->substr(slash + 1);
      row.path = *exe;
    } else {
      row.name = stat->comm;
      row.path = stat->comm;
    }
    rows.push_back(std::move(row));
  });
  return rows;
}

std::map<std::uint32_t, std::uint32_t> parent_ids() {
  std::map<std::uint32_t, std::uint32_t> parents;
  for_each_pid([&](std::uint32_t pid) {
    if (auto stat = read_stat(pid); stat && !is_ended_state(stat->state)) parents[pid] = stat->ppid;
  });
  return parents;
}

bool signal_ok(std::uint32_t pid, int sig) {
  return kill(static_cast<pid_t>(pid), sig) == 0;
}

bool kill_linux_tree(std::uint32_t pid) {
  const std::uint32_t own = own_process_id();
  if (!may_end_process(pid, own)) return false;
  // Stop the root first so that it cannot start further children while its tree is gathered.
  if (!signal_ok(pid, SIGSTOP)) return errno == ESRCH;
  std::set<std::uint32_t> tree{pid};
  std::set<std::uint32_t> descendants;
  // Children found in one pass are stopped and the pass repeats, until a pass finds no new
  // one; the bound only guards against a table that keeps changing.
  for (int pass = 0; pass < 16; ++pass) {
    bool grew = false;
    for (auto [child, parent] : parent_ids()) {
      if (tree.count(parent) == 0 || tree.count(child) != 0) continue;
      if (!may_end_process(child, own)) continue;
      tree.insert(child);
      descendants.insert(child);
      signal_ok(child, SIGSTOP);
      grew = true;
    }
    if (!grew) break;
  }
  for (std::uint32_t child : descendants) signal_ok(child, SIGKILL);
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
