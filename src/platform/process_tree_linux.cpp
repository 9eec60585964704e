// Ending a process tree: the members are stopped one by one as they are found, so that none
// can start a child unseen, and ended together once no stopped member has a child left to
// take. Each member is held by a process descriptor taken when it joins, which keeps naming
// it after its id passes to another process.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/process_self.h"
#include "platform/process_table.h"
#include "platform/process_table_linux.h"

namespace tarnwick::platform {

namespace {

// How long the search waits for stopped members to come to a halt once nothing new turns up;
// a member stuck in the kernel is ended without being seen stopped.
constexpr std::chrono::milliseconds kStopWait{100};
// The pauses between looks at members that have not yet come to a halt: short at first, as a
// stop usually lands at once, then longer, so that a slow one costs few looks.
constexpr std::chrono::microseconds kFirstPause{100};
constexpr std::chrono::microseconds kLongestPause{3200};

// One member of the tree.
struct Member {
  std::uint32_t pid = 0;
  int fd = -1;  // -1 where the system gives no process descriptor: signalled by id then
  std::uint64_t start_time = 0;
  // False for a process that refused the stop (another user's): its children are still sought
  // and ended where they may be, but nothing keeps it from starting more.
  bool stoppable = true;
  bool looked = false;  // its children were read once
  bool done = false;    // every child of it is in the tree
};

int open_process_fd(std::uint32_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U));
}

bool send(const Member& member, int sig) {
  if (member.fd >= 0) {
    return syscall(SYS_pidfd_send_signal, member.fd, sig, nullptr, 0U) == 0;
  }
  return kill(static_cast<pid_t>(member.pid), sig) == 0;
}

void release(Member& member) {
  if (member.fd >= 0) close(member.fd);
  member.fd = -1;
}

enum class Taken { held, gone, another, refused };

// What the process under an id must be to be the one meant.
struct Expected {
  std::optional<std::uint64_t> start_time;  // as listed
  std::optional<std::uint32_t> parent;      // a member, for a child
};

bool is_expected(const StatLine& stat, const Expected& expected) {
  return (!expected.start_time || stat.start_time == *expected.start_time) &&
         (!expected.parent || stat.ppid == *expected.parent);
}

// Takes the process under `pid` into the tree and stops it, when it is the one expected; one
// that refuses the stop is handed out too, marked so.
Taken take(std::uint32_t pid, const Expected& expected, Member& out) {
  Member member{pid, open_process_fd(pid)};
  if (member.fd < 0 && errno == ESRCH) return Taken::gone;
  // Read after the descriptor is taken: the stat is then that of the descriptor's process,
  // provided that process still lives when the stop below reaches it.
  auto stat = read_stat_file(proc_dir(pid) + "/stat");
  Taken refusal = !stat || has_ended(*stat)       ? Taken::gone
                  : !is_expected(*stat, expected) ? Taken::another
                                                  : Taken::held;
  if (refusal == Taken::held && !send(member, SIGSTOP)) {
    refusal = errno == ESRCH ? Taken::gone : Taken::refused;
  }
  if (refusal == Taken::held && member.fd < 0) {
    // Signalled by id: the id is checked again now that the process stands still; another
    // process that took it in between, and so was stopped in its place, is let go on.
    auto again = read_stat_file(proc_dir(pid) + "/stat");
    if (!again) {
      refusal = Taken::gone;
    } else if (again->start_time != stat->start_time) {
      kill(static_cast<pid_t>(pid), SIGCONT);
      refusal = Taken::another;
    }
  }
  if (refusal != Taken::held && refusal != Taken::refused) {
    release(member);
    return refusal;
  }
  member.start_time = stat->start_time;
  member.stoppable = refusal == Taken::held;
  out = member;
  return refusal;
}

// The ids that one children file lists.
void read_children_file(const std::string& path, std::vector<std::uint32_t>& out, bool& missing) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = missing || errno == ENOENT;
    return;
  }
  // The file is made as it is read: a read that does not fill the buffer reached its end.
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof buffer) break;
  }
  close(fd);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    std::uint32_t id = 0;
    auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), id);
    if (!word.empty() && error == std::errc() && stop == word.data() + word.size()) {
      out.push_back(id);
    }
  }
}

// What one look at a member found.
struct Look {
  bool ended = false;
  bool stopped = false;  // every thread stands still: no child can start after the look
  bool read = false;     // the children were read
  std::vector<std::uint32_t> children;
};

// Reads the member's state and, at its first look and once it stands still, its children:
// those read at the first look are stopped while the member itself comes to a halt.
Look look_at(const Member& member) {
  Look look;
  const std::string dir = proc_dir(member.pid);
  auto stat = read_stat_file(dir + "/stat");
  if (!stat || has_ended(*stat) || stat->start_time != member.start_time) {
    look.ended = true;
    return look;
  }
  // The threads' states are read before their children: a child started after a thread was
  // seen stopped cannot exist.
  std::vector<std::uint32_t> threads;
  if (stat->threads < 2) {
    threads.push_back(member.pid);
    look.stopped = is_stopped_state(stat->state);
  } else {
    threads = thread_ids(member.pid);
    look.stopped = true;
    for (std::uint32_t tid : threads) {
      auto thread = read_stat_file(dir + "/task/" + std::to_string(tid) + "/stat");
      if (thread && !is_ended_state(thread->state) && !is_stopped_state(thread->state)) {
        look.stopped = false;
      }
    }
  }
  if (member.looked && !look.stopped && member.stoppable) return look;
  look.read = true;
  bool missing = false;
  for (std::uint32_t tid : threads) {
    read_children_file(dir + "/task/" + std::to_string(tid) + "/children", look.children, missing);
  }
  if (missing && access((dir + "/task").c_str(), F_OK) == 0) {
    // A system without the children files: the whole table tells.
    look.children = children_by_table(member.pid);
  }
  // The member may have ended and its id passed on while the files were read: what they said
  // is its own only while it still lives.
  if (!send(member, 0) && errno == ESRCH) look.ended = true;
  return look;
}

// Gathers the trees below their stopped roots, the first members, stopping every member it
// finds; all of them wait for their stops together.
void gather(std::vector<Member>& tree, std::uint32_t own) {
  std::unordered_set<std::uint32_t> seen;
  for (const Member& member : tree) seen.insert(member.pid);
  auto deadline = std::chrono::steady_clock::now() + kStopWait;
  auto pause = kFirstPause;
  for (;;) {
    bool grew = false;
    bool waiting = false;
    for (std::size_t i = 0; i < tree.size(); ++i) {
      if (tree[i].done) continue;
      Look look = look_at(tree[i]);
      if (look.ended) {
        tree[i].done = true;
        continue;
      }
      if (!look.read) {
        waiting = true;
        continue;
      }
      tree[i].looked = true;
      bool found = false;
      for (std::uint32_t child : look.children) {
        if (!seen.insert(child).second || !may_end_process(child, own)) continue;
        Member member;
        const Taken taken = take(child, Expected{std::nullopt, tree[i].pid}, member);
        if (taken == Taken::held || taken == Taken::refused) {
          tree.push_back(member);
          found = true;
        }
      }
      // A look that found children reads again, in case one ending during the read hid a
      // sibling; one that found none at a member standing still has seen them all.
      if (found) {
        grew = true;
      } else if (look.stopped || !tree[i].stoppable) {
        tree[i].done = true;
      } else {
        waiting = true;
      }
    }
    if (grew) {
      deadline = std::chrono::steady_clock::now() + kStopWait;
      pause = kFirstPause;
      continue;
    }
    if (!waiting || std::chrono::steady_clock::now() > deadline) return;
    // The stops are under way: the stopped processes need a moment to run into them.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
}

std::optional<std::uint64_t> listed_start_time(const ProcessListing& listing, std::uint32_t pid) {
  if (listing.start_times.size() != listing.processes.size()) return std::nullopt;
  for (std::size_t i = 0; i < listing.processes.size(); ++i) {
    if (listing.processes[i].pid == pid) return listing.start_times[i];
  }
  return std::nullopt;
}

}  // namespace

std::vector<bool> kill_linux_trees(const ProcessListing& listing,
                                   const std::vector<std::uint32_t>& pids) {
  const std::uint32_t own = own_process_id();
  std::vector<bool> ended(pids.size(), false);
  // The trees are gathered together, their roots first: where the member of one is the root
  // of another, it is taken once, as that root.
  std::vector<Member> forest;
  std::vector<std::optional<std::size_t>> root_of(pids.size());
  std::unordered_map<std::uint32_t, std::size_t> first_at;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const std::uint32_t pid = pids[i];
    if (!may_end_process(pid, own)) continue;
    if (auto seen = first_at.find(pid); seen != first_at.end()) continue;
    first_at.emplace(pid, i);
    Member root;
    switch (take(pid, Expected{listed_start_time(listing, pid), std::nullopt}, root)) {
      case Taken::held:
        root_of[i] = forest.size();
        forest.push_back(root);
        break;
      case Taken::gone:
      case Taken::another:
        ended[i] = true;  // the listed process has ended; its id, if taken again, is left alone
        break;
      case Taken::refused:
        release(root);
        break;
    }
  }
  gather(forest, own);
  std::vector<bool> killed(forest.size(), false);
  for (std::size_t m = forest.size(); m-- > 0;) {
    killed[m] = send(forest[m], SIGKILL) || errno == ESRCH;
    release(forest[m]);
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (root_of[i]) ended[i] = killed[*root_of[i]];
    auto first = first_at.find(pids[i]);
    if (first != first_at.end() && first->second != i) ended[i] = ended[first->second];
  }
  return ended;
}

bool kill_linux_tree(const ProcessListing& listing, std::uint32_t pid) {
  return kill_linux_trees(listing, {pid})[0];
}

}  // namespace tarnwick::platform
