#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "platform/process_table.h"
#include "platform/process_table_linux.h"

namespace tarnwick::platform {

namespace {

std::optional<std::uint32_t> parse_pid_name(std::string_view text) {
  auto value = parse_decimal(text, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

template <class F>
void for_each_pid(const std::string& folder, F&& visit) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (auto pid = parse_pid_name(entry->d_name)) visit(*pid);
  }
  closedir(dir);
}

// Reads a file that is far shorter than the buffer (a stat line: only its first fields are
// used), which /proc hands over whole in one read; the bytes read, or none.
std::optional<std::string_view> read_short_file(const std::string& path, char (&buffer)[2048]) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return std::nullopt;
  return std::string_view(buffer, static_cast<std::size_t>(n));
}

// The start of a file of any length up to `limit` bytes: reading stops at the first `stop`
// byte or at the end.
std::string read_file_up_to(const std::string& path, char stop, std::size_t limit) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  while (text.size() < limit) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (std::string_view(buffer, static_cast<std::size_t>(n)).find(stop) !=
        std::string_view::npos) {
      break;
    }
  }
  close(fd);
  auto end = text.find(stop);
  if (end != std::string::npos) text.resize(end);
  return text;
}

std::optional<std::string> read_exe_link(const std::string& dir) {
  std::string link = dir + "/exe";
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
std::string without_deleted_mark(const std::string& dir, std::string link) {
  constexpr std::string_view mark = " (deleted)";
  if (link.size() <= mark.size() || !link.ends_with(mark)) return link;
  struct stat running {};
  struct stat named {};
  const bool same_file = stat((dir + "/exe").c_str(), &running) == 0 &&
                         stat(link.c_str(), &named) == 0 && running.st_dev == named.st_dev &&
                         running.st_ino == named.st_ino;
  if (!same_file) link.resize(link.size() - mark.size());
  return link;
}

std::string base_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The system keeps at most this many bytes of a program's name as its command name.
constexpr std::size_t kCommandNameBytes = 15;

// The name of a process whose program link cannot be read (another user's process that may
// not be inspected, a path too long for the link): the command name, unless that was cut
// short and the first word of the command line, the name the program was started under,
// begins with it.
std::string name_without_link(const std::string& dir, const StatLine& stat) {
  if (stat.kernel_thread || stat.comm.size() < kCommandNameBytes) return stat.comm;
  std::string first = base_name(read_file_up_to(dir + "/cmdline", '\0', 1 << 20));
  return first.starts_with(stat.comm) ? first : stat.comm;
}

// The folder of a thread that still runs in a group whose first thread has exited; none when
// the whole group has ended.
std::optional<std::string> live_thread_dir(std::uint32_t pid, const StatLine& leader) {
  if (leader.threads < 2) return std::nullopt;
  const std::string tasks = proc_dir(pid) + "/task/";
  std::optional<std::string> live;
  for_each_pid(tasks, [&](std::uint32_t tid) {
    if (live || tid == pid) return;
    auto stat = read_stat_file(tasks + std::to_string(tid) + "/stat");
    if (stat && !is_ended_state(stat->state)) live = tasks + std::to_string(tid);
  });
  return live;
}

// Only the image name is kept, also as the path: folder names would otherwise take part in
// matching, so a rule word followed by a blank in any folder name would end every program
// below that folder.
ProcessListing list_linux_processes() {
  ProcessListing listing;
  for_each_pid("/proc", [&](std::uint32_t pid) {
    std::string dir = proc_dir(pid);
    auto exe = read_exe_link(dir);
    // Read after the link: a process that vanished in between is skipped.
    auto stat = read_stat_file(dir + "/stat");
    if (!stat) return;
    if (is_ended_state(stat->state)) {
      // The program's files of a group whose first thread has exited are read through a
      // thread that runs on; its id, parent and start time stay those of the first.
      auto live = live_thread_dir(pid, *stat);
      if (!live) return;
      dir = std::move(*live);
      exe = read_exe_link(dir);
    }
    ProcessInfo row;
    row.pid = pid;
    if (exe && !exe->empty()) {
      row.name = base_name(without_deleted_mark(dir, std::move(*exe)));
    } else {
      row.name = name_without_link(dir, *stat);
    }
    row.path = row.name;
    listing.processes.push_back(std::move(row));
    listing.parent_ids.push_back(stat->ppid);
    listing.start_times.push_back(stat->start_time);
  });
  return listing;
}

template <class T>
bool parse_number(std::string_view text, T& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string proc_dir(std::uint32_t pid) {
  return "/proc/" + std::to_string(pid);
}

// The command name sits between the first "(" and the last ")", since it may itself hold
// blanks and parentheses; the other fields follow, one blank apart.
std::optional<StatLine> read_stat_file(const std::string& path) {
  char buffer[2048];
  auto text = read_short_file(path, buffer);
  if (!text) return std::nullopt;
  auto open = text->find('(');
  auto close = text->rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  StatLine line;
  line.comm = text->substr(open + 1, close - open - 1);
  // The fields after the name, from the state (the stat file's third) to the start time.
  constexpr std::size_t kFields = 20;
  std::string_view fields[kFields];
  std::size_t count = 0;
  std::string_view rest = text->substr(close + 1);
  while (count < kFields) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.remove_prefix(1);
    if (rest.empty()) break;
    auto end = rest.find_first_of(" \n");
    fields[count++] = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (count < kFields || fields[0].size() != 1) return std::nullopt;
  line.state = fields[0][0];
  auto ppid = parse_pid_name(fields[1]);
  if (!ppid) return std::nullopt;
  line.ppid = *ppid;
  // Flags (the 9th field), the number of threads (20th) and the start time (22nd).
  constexpr unsigned kKernelThreadFlag = 0x00200000;
  unsigned flags = 0;
  if (!parse_number(fields[6], flags) || !parse_number(fields[17], line.threads) ||
      !parse_number(fields[19], line.start_time)) {
    return std::nullopt;
  }
  line.kernel_thread = (flags & kKernelThreadFlag) != 0;
  return line;
}

bool is_ended_state(char state) {
  return state == 'Z' || state == 'X' || state == 'x';
}

bool is_stopped_state(char state) {
  return state == 'T' || state == 't';
}

bool has_ended(const StatLine& stat) {
  return is_ended_state(stat.state) && stat.threads < 2;
}

std::vector<std::uint32_t> thread_ids(std::uint32_t pid) {
  std::vector<std::uint32_t> ids;
  for_each_pid(proc_dir(pid) + "/task", [&](std::uint32_t tid) { ids.push_back(tid); });
  return ids;
}

std::vector<std::uint32_t> children_by_table(std::uint32_t parent) {
  std::vector<std::uint32_t> children;
  for_each_pid("/proc", [&](std::uint32_t pid) {
    auto stat = read_stat_file(proc_dir(pid) + "/stat");
    if (stat && stat->ppid == parent && !has_ended(*stat)) children.push_back(pid);
  });
  return children;
}

bool may_end_process(std::uint32_t pid, std::uint32_t own_pid) {
  return pid > 1 && pid <= static_cast<std::uint32_t>(INT_MAX) && pid != own_pid;
}

ProcessTable system_process_table() {
  return ProcessTable{list_linux_processes, kill_linux_tree, kill_linux_trees};
}

}  // namespace tarnwick::platform
