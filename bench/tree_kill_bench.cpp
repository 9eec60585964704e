// The cost of one scan's listing and 50 tree kills in a table of about 2,000 processes: the
// descriptor-holding tree kill, which also finds the children started since the listing and
// waits for its members' stops, handed all 50 at once as the scanner does, and its listing,
// against the listing-based search (one tree at a time) and listing they replaced, side by
// side in alternating rounds. The benchmark's own idle processes fill the table; the 50 trees (a
// parent and a child each) are its own too, and every kill is handed only their ids. Wall time
// and the benchmark's own processor time are both given.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/process_info.h"
#include "platform/process_table.h"

namespace {

using tarnwick::ProcessInfo;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kMatches = 50;

// ---- The earlier listing and tree kill, kept as the baseline. ----

struct Listing {
  std::vector<ProcessInfo> processes;
  std::vector<std::uint32_t> parent_ids;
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

bool old_may_end(std::uint32_t pid, std::uint32_t own_pid) {
  return pid > 1 && pid <= static_cast<std::uint32_t>(INT_MAX) && pid != own_pid;
}

// What /proc/<pid>/stat tells about one process.
struct StatLine {
  std::string comm;
  char state = '?';
  std::uint32_t ppid = 0;
};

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
Listing old_list_processes() {
  Listing listing;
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

TreeSearch start_search(const Listing& listing, std::uint32_t root, std::uint32_t own) {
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
    if (!old_may_end(entry.pid, search.own)) {
      entry.gone = true;
      continue;
    }
    search.tree.insert(entry.pid);
    if (signal_ok(entry.pid, SIGSTOP)) search.stopped.push_back(entry.pid);
    grew = true;
  }
  return grew;
}

bool old_kill_tree(const Listing& listing, std::uint32_t pid) {
  const std::uint32_t own = static_cast<std::uint32_t>(getpid());
  if (!old_may_end(pid, own)) return false;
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

// ---- The benchmark's own processes. ----

[[noreturn]] void idle_forever() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (;;) pause();
}

std::size_t table_size() {
  std::size_t n = 0;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) n += parse_pid_name(entry->d_name) ? 1 : 0;
  closedir(dir);
  return n;
}

Ms cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return Ms(t.tv_sec * 1e3 + t.tv_nsec / 1e6);
}

std::vector<pid_t> start_fillers(std::size_t count) {
  std::vector<pid_t> fillers;
  for (std::size_t i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid == 0) idle_forever();
    if (pid < 0) break;
    fillers.push_back(pid);
  }
  return fillers;
}

// A parent with one child each; the roots are returned once every child exists, and every
// member is added to `members`.
std::vector<std::uint32_t> start_trees(std::vector<std::uint32_t>& members) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::vector<std::uint32_t> roots;
  for (int i = 0; i < kMatches; ++i) {
    pid_t root = fork();
    if (root == 0) {
      close(fds[0]);
      pid_t child = fork();
      if (child == 0) idle_forever();
      if (write(fds[1], &child, sizeof child) < 0) _exit(1);
      close(fds[1]);
      idle_forever();
    }
    if (root > 0) roots.push_back(static_cast<std::uint32_t>(root));
  }
  close(fds[1]);
  members = roots;
  pid_t child;
  for (std::size_t n = 0; n < roots.size(); ++n) {
    if (read(fds[0], &child, sizeof child) != static_cast<ssize_t>(sizeof child)) break;
    members.push_back(static_cast<std::uint32_t>(child));
  }
  close(fds[0]);
  return roots;
}

// Waits until the trees' processes have all gone to sleep, as the programs a scan meets have
// long done: a kill is not timed while they are still starting.
void wait_until_asleep(const std::vector<std::uint32_t>& members) {
  for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
    std::size_t asleep = 0;
    for (std::uint32_t pid : members) {
      char buffer[512];
      int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t n = read(fd, buffer, sizeof buffer);
      close(fd);
      std::string_view text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
      auto close_paren = text.rfind(')');
      if (close_paren != std::string_view::npos && close_paren + 2 < text.size() &&
          text[close_paren + 2] == 'S') {
        ++asleep;
      }
    }
    if (asleep == members.size()) return;
    usleep(1000);
  }
}

// Reaps the ended trees: the benchmark is the subreaper, so the children come to it too.
int reap(int expected) {
  int reaped = 0;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (reaped < expected && Clock::now() < deadline) {
    pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) {
      ++reaped;
    } else {
      usleep(1000);
    }
  }
  return reaped;
}

struct Arm {
  Ms wall{0};
  Ms cpu{0};
  Ms kills{0};
  int ended = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::size_t target = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  const std::size_t present = table_size();
  const std::size_t own = 2 * kMatches;
  std::vector<pid_t> fillers = start_fillers(present + own < target ? target - present - own : 0);
  auto table = tarnwick::platform::system_process_table();

  Arm before, after;
  std::size_t rows = 0;
  for (int round = 0; round < 2 * rounds; ++round) {
    // Alternate which arm goes first, so neither always meets a warmer cache.
    const bool old_arm = (round % 2 == 0) == ((round / 2) % 2 == 0);
    Arm& arm = old_arm ? before : after;
    std::vector<std::uint32_t> members;
    std::vector<std::uint32_t> roots = start_trees(members);
    wait_until_asleep(members);
    const auto t0 = Clock::now();
    const Ms c0 = cpu_now();
    Clock::time_point t1;
    if (old_arm) {
      Listing listing = old_list_processes();
      t1 = Clock::now();
      for (std::uint32_t root : roots) arm.ended += old_kill_tree(listing, root) ? 1 : 0;
      rows = listing.processes.size();
    } else {
      auto listing = table.list_processes();
      t1 = Clock::now();
      // As the scanner hands them over: all of the tick's matches at once.
      for (bool ended : table.kill_process_trees(listing, roots)) arm.ended += ended ? 1 : 0;
      rows = listing.processes.size();
    }
    const auto t2 = Clock::now();
    arm.cpu += cpu_now() - c0;
    arm.wall += t2 - t0;
    arm.kills += t2 - t1;
    if (reap(2 * static_cast<int>(roots.size())) != 2 * static_cast<int>(roots.size())) {
      std::fprintf(stderr, "a tree was not ended whole\n");
    }
  }

  for (pid_t pid : fillers) kill(pid, SIGKILL);
  reap(static_cast<int>(fillers.size()));

  auto per_round = [&](Ms total) { return total.count() / rounds; };
  std::printf("rounds %d per arm, %zu rows listed, %d matches (trees of 2) per round\n", rounds,
              rows, kMatches);
  std::printf("ended roots: before %d, after %d (of %d each)\n", before.ended, after.ended,
              rounds * kMatches);
  std::printf("50 kills, wall: before %.2f ms, after %.2f ms, ratio after/before %.4f\n",
              per_round(before.kills), per_round(after.kills),
              after.kills.count() / before.kills.count());
  std::printf("listing + 50 kills, wall: before %.2f ms, after %.2f ms, ratio after/before %.4f\n",
              per_round(before.wall), per_round(after.wall),
              after.wall.count() / before.wall.count());
  std::printf("listing + 50 kills, CPU: before %.2f ms, after %.2f ms, ratio after/before %.4f\n",
              per_round(before.cpu), per_round(after.cpu), after.cpu.count() / before.cpu.count());
}
