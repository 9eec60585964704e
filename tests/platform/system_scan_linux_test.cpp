// Scans over the system's own process table that end, or leave running, programs of the
// test's own: copies of `sleep` under names that nothing else on the machine carries.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_state.h"
#include "agent/scanner.h"
#include "agent/shared_agent.h"
#include "platform/process_table.h"
#include "support/pid_namespace_linux.h"
#include "support/scratch_folder.h"
#include "support/victim_tree.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kNoChosenIds;
using testing::kNoNamespace;
using testing::random_suffix;
using testing::run_in_pid_namespace;
using testing::set_last_pid;
using testing::start_program;
using testing::VictimProgram;
using testing::wait_for_namespace_to_empty;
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

// A test of real kills: run in a namespace of its own, skipped where there is none.
#define EXPECT_IN_PID_NAMESPACE(body)                                                          \
  do {                                                                                         \
    if (geteuid() != 0) GTEST_SKIP() << "a process-id namespace of the test's own needs root"; \
    const int result = run_in_pid_namespace(body);                                             \
    if (result == kNoNamespace || result == kNoChosenIds) {                                    \
      GTEST_SKIP() << "this machine gives no process-id namespace (status " << result << ")";  \
    }                                                                                          \
    EXPECT_EQ(result, 0);                                                                      \
  } while (false)

int count_children(pid_t parent) {
  int children = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    children += ppid == parent ? 1 : 0;
  }
  return children;
}

// Waits for our child's end; true when SIGKILL ended it within the bound.
bool ended_by_kill(pid_t pid, std::chrono::milliseconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

bool one_closed_event(const std::vector<DistractionEvent>& events, const std::string& name,
                      pid_t pid) {
  return events.size() == 1 && events[0].action == "closed" && events[0].rawValue == name &&
         events[0].pid == static_cast<std::uint32_t>(pid);
}

// Inside the namespace: a matched process that keeps starting children, which run a program
// of another name, while the scanner's listing takes its time (as it does in a full table on a
// busy machine). Exit status: 0, or 100 + the processes left after two ticks.
int forking_tree_ends_within_two_ticks(const VictimProgram& forker, const VictimProgram& spawned,
                                       const std::string& data_folder) {
  pid_t root = start_program(forker.path, {forker.name, "fork-loop", spawned.path, "400", "1000"});
  if (root < 0) return 10;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; count_children(root) < 5;) {
    if (std::chrono::steady_clock::now() > deadline) return 11;
    std::this_thread::sleep_for(5ms);
  }
  SharedAgent agent(enforced_session({forker.name}), DataFolder{data_folder});
  auto system = platform::system_process_table();
  platform::ProcessTable slow{[&] {
                                auto listing = system.list_processes();
                                std::this_thread::sleep_for(100ms);
                                return listing;
                              },
                              system.kill_process_tree};
  int left = 0;
  for (int tick = 0; tick < 2; ++tick) {
    scan_tick(agent, slow, [] { return TimeMs(1'700'000'000'000); });
    left = wait_for_namespace_to_empty(1s);
    if (left == 0) break;
  }
  // A child listed before its exec still runs the matched program: it is recorded too.
  const auto events = lock_state(agent)->events;
  bool root_recorded = false;
  for (const auto& event : events) {
    if (event.action != "closed") return 12;
    root_recorded = root_recorded || event.pid == static_cast<std::uint32_t>(root);
  }
  if (!root_recorded) return 13;
  return left == 0 ? 0 : 100 + std::min(left, 150);
}

TEST(SystemScan, EndsATreeWhoseMemberKeepsStartingChildrenWithinTwoTicks) {
  VictimProgram forker("", TARNWICK_TEST_VICTIM);
  VictimProgram spawned("-spawned");
  EXPECT_IN_PID_NAMESPACE(
      [&] { return forking_tree_ends_within_two_ticks(forker, spawned, forker.folder); });
}

// Inside the namespace: a process whose first thread has exited while its second runs on, its
// first thread's stat reads as ended and its program link cannot be read through it.
int group_without_its_first_thread_is_ended_once(const VictimProgram& program,
                                                 const std::string& data_folder) {
  pid_t pid = start_program(program.path, {program.name, "leader-exits"});
  if (pid < 0) return 10;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  for (auto deadline = std::chrono::steady_clock::now() + 10s;;) {
    std::size_t threads = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(task, error); !error && it != fs::directory_iterator();
         ++it) {
      ++threads;
    }
    if (threads == 2 && testing::process_gone(pid)) break;
    if (std::chrono::steady_clock::now() > deadline) return 11;
    std::this_thread::sleep_for(5ms);
  }
  auto events = scan_once({program.name}, data_folder);
  if (!one_closed_event(events, program.name, pid)) return 12;
  return ended_by_kill(pid, 5s) ? 0 : 13;
}

TEST(SystemScan, EndsAndRecordsOnceAProcessWhoseFirstThreadHasExited) {
  VictimProgram program("", TARNWICK_TEST_VICTIM);
  EXPECT_IN_PID_NAMESPACE(
      [&] { return group_without_its_first_thread_is_ended_once(program, program.folder); });
}

constexpr uid_t kNobody = 65534;
constexpr int kLinkReadable = 92;

// Inside the namespace, as an unprivileged user: a program of that user which its system may
// not inspect (it may be run but not read, so it is not dumpable), under a name longer than
// the command name keeps. Its program link cannot be read; its full name is matched all the
// same.
int unreadable_program_is_matched_by_its_full_name(const std::string& folder) {
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755") != 0) return kNoNamespace;
  const std::string name = "tarnwick-victim-" + random_suffix();
  const std::string path = folder + "/" + name;
  fs::copy_file(testing::sleep_program(), path);
  fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  const std::string data_folder = folder + "/data";
  fs::create_directory(data_folder);
  fs::permissions(data_folder, fs::perms::all);
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 20;

  pid_t pid = start_program(path, {path, "60"});
  if (pid < 0) return 10;
  if (testing::runs_program(pid, path)) return kLinkReadable;
  auto events = scan_once({name}, data_folder);
  if (!one_closed_event(events, name, pid)) return 12;
  return ended_by_kill(pid, 5s) ? 0 : 13;
}

TEST(SystemScan, MatchesAnUninspectableProgramOfTheSameUserByItsFullName) {
  testing::ScratchFolder folder;
  if (geteuid() != 0) GTEST_SKIP() << "a process-id namespace of the test's own needs root";
  const int result = run_in_pid_namespace(
      [&] { return unreadable_program_is_matched_by_its_full_name(folder.path()); });
  if (result == kNoNamespace || result == kNoChosenIds) {
    GTEST_SKIP() << "this machine gives no process-id namespace (status " << result << ")";
  }
  if (result == kLinkReadable) GTEST_SKIP() << "this system lets the program link be read";
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace tarnwick
