// The cost of ending 50 matched process trees in a table of about 2,000 processes: the
// listing-based tree kill against the earlier one, which read every /proc/<pid>/stat again in
// up to 16 passes for each kill, side by side in alternating rounds. The benchmark's own idle
// processes fill the table; the 50 trees (a parent and a child each) are its own too, and
// every kill is handed only their ids.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process_table.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kMatches = 50;

// ---- The earlier tree kill, kept as the baseline. ----

std::optional<std::uint32_t> parse_id(const char* text) {
  if (*text == '\0') return std::nullopt;
  unsigned long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(*c - '0');
  }
  return static_cast<std::uint32_t>(value);
}

// State and parent id from /proc/<pid>/stat, read as the earlier code read it.
std::optional<std::pair<char, std::uint32_t>> read_state_and_parent(std::uint32_t pid) {
  int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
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
  auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos || close_paren + 4 >= text.size()) return std::nullopt;
  char state = text[close_paren + 2];
  std::size_t start = close_paren + 4;
  auto parent = parse_id(text.substr(start, text.find(' ', start) - start).c_str());
  if (!parent) return std::nullopt;
  return std::make_pair(state, *parent);
}

std::map<std::uint32_t, std::uint32_t> old_parent_ids() {
  std::map<std::uint32_t, std::uint32_t> parents;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return parents;
  while (dirent* entry = readdir(dir)) {
    auto pid = parse_id(entry->d_name);
    if (!pid) continue;
    auto stat = read_state_and_parent(*pid);
    if (stat && stat->first != 'Z' && stat->first != 'X') parents[*pid] = stat->second;
  }
  closedir(dir);
  return parents;
}

bool old_kill_tree(std::uint32_t pid) {
  if (kill(static_cast<pid_t>(pid), SIGSTOP) != 0) return errno == ESRCH;
  std::set<std::uint32_t> tree{pid};
  std::set<std::uint32_t> descendants;
  for (int pass = 0; pass < 16; ++pass) {
    bool grew = false;
    for (auto [child, parent] : old_parent_ids()) {
      if (tree.count(parent) == 0 || tree.count(child) != 0) continue;
      tree.insert(child);
      descendants.insert(child);
      kill(static_cast<pid_t>(child), SIGSTOP);
      grew = true;
    }
    if (!grew) break;
  }
  for (std::uint32_t child : descendants) kill(static_cast<pid_t>(child), SIGKILL);
  return kill(static_cast<pid_t>(pid), SIGKILL) == 0 || errno == ESRCH;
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
  while (dirent* entry = readdir(dir)) n += parse_id(entry->d_name) ? 1 : 0;
  closedir(dir);
  return n;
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

// A parent with one child each; the roots are returned once every child exists.
std::vector<std::uint32_t> start_trees() {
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
  pid_t child;
  for (std::size_t n = 0; n < roots.size(); ++n) {
    if (read(fds[0], &child, sizeof child) != static_cast<ssize_t>(sizeof child)) break;
  }
  close(fds[0]);
  return roots;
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
  Ms listing{0};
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
    std::vector<std::uint32_t> roots = start_trees();
    // A scan lists the table in both cases; only what the kills do differs.
    auto t0 = Clock::now();
    auto listing = table.list_processes();
    auto t1 = Clock::now();
    for (std::uint32_t root : roots) {
      bool ended = old_arm ? old_kill_tree(root) : table.kill_process_tree(listing, root);
      arm.ended += ended ? 1 : 0;
    }
    auto t2 = Clock::now();
    arm.listing += t1 - t0;
    arm.kills += t2 - t1;
    rows = listing.processes.size();
    if (reap(2 * static_cast<int>(roots.size())) != 2 * static_cast<int>(roots.size())) {
      std::fprintf(stderr, "a tree was not ended whole\n");
    }
  }

  for (pid_t pid : fillers) kill(pid, SIGKILL);
  reap(static_cast<int>(fillers.size()));

  const double old_kill = before.kills.count() / rounds;
  const double new_kill = after.kills.count() / rounds;
  const double old_tick = (before.listing + before.kills).count() / rounds;
  const double new_tick = (after.listing + after.kills).count() / rounds;
  std::printf("rounds %d per arm, %zu rows listed, %d matches (trees of 2) per round\n", rounds,
              rows, kMatches);
  std::printf("ended roots: before %d, after %d (of %d each)\n", before.ended, after.ended,
              rounds * kMatches);
  std::printf("50 kills: before %.2f ms, after %.2f ms, ratio after/before %.4f\n", old_kill,
              new_kill, new_kill / old_kill);
  std::printf("listing + 50 kills: before %.2f ms, after %.2f ms, ratio after/before %.4f\n",
              old_tick, new_tick, new_tick / old_tick);
}
