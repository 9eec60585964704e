// Scans over the system's own process table that end, or leave running, programs of the
// test's own: copies of `sleep` under names that nothing else on the machine carries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_state.h"
#include "agent/scanner.h"
#include "agent/shared_agent.h"
#include "platform/process_table.h"
#include "support/victim_tree.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::random_suffix;
using testing::VictimProgram;
using testing::wait_until_gone;

// A copy of `sleep` at a path of the test's choosing, removed with its folder.
struct ProgramAt {
  ProgramAt(const VictimProgram& base, const std::string& relative)
      : path(base.folder + "/" + relative), name(fs::path(path).filename().string()) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(base.path, path);
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string path;
  std::string name;
};

// One running copy of a program; ours to end and reap.
struct Running {
  explicit Running(const std::string& path) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      execl(path.c_str(), fs::path(path).filename().c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // End of file once the program runs (the pipe closes on exec).
    char byte;
    while (pid > 0 && read(fds[0], &byte, 1) > 0) {
    }
    close(fds[0]);
  }
  ~Running() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  pid_t pid = -1;
};

AgentState enforced_session(const std::vector<std::string>& labels) {
  AgentState state = default_state();
  FocusSession session;
  session.id = "system-scan";
  session.sceneName = "Focus";
  session.forceLevel = "standard";
  session.endAt = TimeMs(4'000'000'000'000);
  state.activeSession = session;
  state.enforce = true;
  for (const auto& label : labels) {
    AppRule rule;
    rule.id = "rule-" + label;
    rule.label = label;
    state.appRules.push_back(rule);
  }
  return state;
}

// One scan with the system's table and a data folder of its own; the events it recorded.
std::vector<DistractionEvent> scan_once(const std::vector<std::string>& labels,
                                        const std::string& data_folder) {
  SharedAgent agent(enforced_session(labels), DataFolder{data_folder});
  auto table = platform::system_process_table();
  scan_tick(agent, table, [] { return TimeMs(1'700'000'000'000); });
  return lock_state(agent)->events;
}

TEST(SystemScan, MatchesTheProgramsOwnFileNameNotItsFolders) {
  VictimProgram base;
  const std::string word = "tarnwick-victim-" + random_suffix();
  // A rule word followed by a blank in a folder name is no token of the program below it.
  ProgramAt in_folder(base, word + " dir/tarnwick-victim-" + random_suffix());
  // A live program whose own file name ends in " (deleted)" keeps its whole name.
  ProgramAt marked(base, "tarnwick-victim-" + random_suffix() + " (deleted)");
  // A program whose file was removed while it runs goes by the name it was started under.
  ProgramAt removed(base, "tarnwick-victim-" + random_suffix());

  Running in_folder_run(in_folder.path);
  Running marked_run(marked.path);
  Running removed_run(removed.path);
  ASSERT_GT(in_folder_run.pid, 0);
  ASSERT_GT(marked_run.pid, 0);
  ASSERT_GT(removed_run.pid, 0);
  fs::remove(removed.path);

  auto events = scan_once({word, marked.name, removed.name}, base.folder);

  EXPECT_FALSE(testing::process_gone(in_folder_run.pid)) << "ended by its folder's name";
  EXPECT_TRUE(wait_until_gone(marked_run.pid, 5s)) << marked.name;
  EXPECT_TRUE(wait_until_gone(removed_run.pid, 5s)) << removed.name;
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& event : events) seen.emplace_back(event.targetName, event.rawValue);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{marked.name, marked.name},
                                                                    {removed.name, removed.name}}));
}

// Exit statuses that mean the namespace or the chosen ids could not be set up here.
constexpr int kNoNamespace = 90;
constexpr int kNoChosenIds = 91;

// Runs `body` as the first process of a new process-id namespace with a /proc of its own,
// where the test may choose the ids of the processes it starts and can reach no process
// outside. Its exit status is the result; everything it started ends with it.
int run_in_pid_namespace(const std::function<int()>& body) {
  pid_t outer = fork();
  if (outer == 0) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(kNoNamespace);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kNoNamespace);
    pid_t init = fork();
    if (init == 0) {
      if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        _exit(kNoNamespace);
      }
      _exit(body());
    }
    int status = 0;
    if (init < 0 || waitpid(init, &status, 0) != init) _exit(93);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 94);
  }
  int status = 0;
  if (outer < 0 || waitpid(outer, &status, 0) != outer) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool set_last_pid(pid_t pid) {
  std::ofstream out("/proc/sys/kernel/ns_last_pid");
  out << pid;
  out.flush();
  return static_cast<bool>(out);
}

constexpr int kChainLength = 25;

// Inside the namespace: a chain in which every process has a lower id than its parent (as
// after the id counter wraps), the top one running `top`, the others `below`. One scan with a
// rule naming `top` must end them all. Exit status: 0, or what went wrong.
int chain_with_falling_ids(const VictimProgram& top, const VictimProgram& below,
                           const std::string& data_folder) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 10;
  pid_t next = 5000;
  for (int level = 0; level < kChainLength; ++level) {
    if (!set_last_pid(next - 1)) return kNoChosenIds;
    pid_t pid = fork();
    if (pid < 0) return 12;
    if (pid > 0) {
      if (level == 0) break;  // the namespace's first process goes on to scan
      const VictimProgram& program = level == 1 ? top : below;
      execl(program.path.c_str(), program.name.c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    pid_t self = getpid();
    if (write(fds[1], &self, sizeof self) != static_cast<ssize_t>(sizeof self)) _exit(13);
    next = self - 7;
    if (level == kChainLength - 1) {
      execl(below.path.c_str(), below.name.c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  close(fds[1]);
  std::vector<pid_t> chain;
  for (pid_t pid; read(fds[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);) {
    chain.push_back(pid);
  }
  if (chain.size() != static_cast<std::size_t>(kChainLength)) return 14;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (chain[i] >= chain[i - 1]) return 15;
  }
  // Every member runs its program before the scan.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;;) {
    int running = 0;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      std::error_code error;
      auto exe = fs::read_symlink("/proc/" + std::to_string(chain[i]) + "/exe", error);
      running += !error && exe == (i == 0 ? top.path : below.path);
    }
    if (running == kChainLength) break;
    if (std::chrono::steady_clock::now() > deadline) return 16;
    std::this_thread::sleep_for(10ms);
  }

  auto events = scan_once({top.name}, data_folder);
  if (events.size() != 1 || events[0].action != "closed") return 17;

  // Orphans come to this process, the namespace's first: reap them as they end.
  int survivors = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;;) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    survivors = 0;
    for (pid_t pid : chain) survivors += kill(pid, 0) == 0 ? 1 : 0;
    if (survivors == 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  return survivors == 0 ? 0 : 100 + survivors;
}

TEST(SystemScan, EndsAWholeChainWhoseIdsFallFromParentToChild) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "choosing process ids in a namespace of its own needs root";
  }
  VictimProgram top;
  VictimProgram below("-below");
  const int result =
      run_in_pid_namespace([&] { return chain_with_falling_ids(top, below, top.folder); });
  if (result == kNoNamespace || result == kNoChosenIds) {
    GTEST_SKIP() << "this machine gives no process-id namespace with chosen ids (status " << result
                 << ")";
  }
  // 100 + n: n members of the chain survived the scan.
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace tarnwick
