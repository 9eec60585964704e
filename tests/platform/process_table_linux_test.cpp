#include "platform/process_table.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process_self.h"
#include "support/pid_namespace_linux.h"
#include "support/scratch_folder.h"
#include "support/victim_tree.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnwick::testing::kNoChosenIds;
using tarnwick::testing::kNoNamespace;
using tarnwick::testing::run_in_pid_namespace;
using tarnwick::testing::set_last_pid;
using tarnwick::testing::start_program;
using tarnwick::testing::VictimProgram;
using tarnwick::testing::VictimTree;
using tarnwick::testing::wait_until_gone;

const ProcessInfo* find_pid(const std::vector<ProcessInfo>& rows, std::uint32_t pid) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.pid == pid; });
  return it == rows.end() ? nullptr : &*it;
}

TEST(ProcessTable, ListsOurOwnProcessAndAVictimTree) {
  VictimProgram program;
  VictimTree tree(program);
  ASSERT_GT(tree.parent, 0);
  ASSERT_GT(tree.child, 0);
  auto rows = system_process_table().list_processes().processes;

  const auto* self = find_pid(rows, own_process_id());
  ASSERT_NE(self, nullptr);
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(self->name, exe.filename().string());
  EXPECT_EQ(self->path, self->name);

  for (pid_t pid : {tree.parent, tree.child}) {
    const auto* victim = find_pid(rows, static_cast<std::uint32_t>(pid));
    ASSERT_NE(victim, nullptr) << pid;
    EXPECT_EQ(victim->name, program.name);
    EXPECT_EQ(victim->path, program.name);
  }
  // The parent ids come beside the rows, in the same order.
  auto listing = system_process_table().list_processes();
  ASSERT_EQ(listing.parent_ids.size(), listing.processes.size());
  for (std::size_t i = 0; i < listing.processes.size(); ++i) {
    if (listing.processes[i].pid == static_cast<std::uint32_t>(tree.child)) {
      EXPECT_EQ(listing.parent_ids[i], static_cast<std::uint32_t>(tree.parent));
    }
  }
  // Every id is listed once.
  std::vector<std::uint32_t> ids;
  for (const auto& r : rows) ids.push_back(r.pid);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(ProcessTable, EndsTheProcessWithItsChild) {
  VictimProgram program;
  VictimTree tree(program);
  ASSERT_GT(tree.child, 0);
  EXPECT_TRUE(system_process_table().kill_process_tree(system_process_table().list_processes(),
                                                       static_cast<std::uint32_t>(tree.parent)));
  EXPECT_TRUE(tree.reap());
  EXPECT_TRUE(wait_until_gone(tree.child, std::chrono::seconds(5)));
}

TEST(ProcessTable, AnEndedProcessCountsAsEndedAndIsNotListed) {
  VictimProgram program;
  VictimTree tree(program);
  auto table = system_process_table();
  const auto pid = static_cast<std::uint32_t>(tree.parent);
  ASSERT_TRUE(table.kill_process_tree(table.list_processes(), pid));
  // Not reaped yet: it has ended but its id still belongs to our child, so it is safe to ask
  // again.
  ASSERT_TRUE(wait_until_gone(tree.parent, std::chrono::seconds(5)));
  EXPECT_TRUE(table.kill_process_tree(table.list_processes(), pid));
  EXPECT_EQ(find_pid(table.list_processes().processes, pid), nullptr);
  EXPECT_TRUE(tree.reap());
}

TEST(ProcessTable, LeavesAloneAProcessThatAnOldListingNamesAsAChild) {
  VictimProgram program;
  VictimTree first(program);
  VictimTree second(program);
  ASSERT_GT(first.child, 0);
  ASSERT_GT(second.child, 0);
  // As if the second tree's id had passed from a child of the first since the listing.
  auto listing = system_process_table().list_processes();
  for (std::size_t i = 0; i < listing.processes.size(); ++i) {
    if (listing.processes[i].pid == static_cast<std::uint32_t>(second.parent)) {
      listing.parent_ids[i] = static_cast<std::uint32_t>(first.parent);
    }
  }
  EXPECT_TRUE(
      system_process_table().kill_process_tree(listing, static_cast<std::uint32_t>(first.parent)));
  EXPECT_TRUE(first.reap());
  EXPECT_TRUE(wait_until_gone(first.child, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(tarnwick::testing::process_gone(second.parent));
  EXPECT_FALSE(tarnwick::testing::process_gone(second.child));
}

TEST(ProcessTable, NeverSignalsIdsWithAWiderMeaning) {
  const std::uint32_t own = 4321;
  const std::pair<std::uint32_t, bool> cases[] = {
      {0, false},
      {1, false},
      {own, false},
      {static_cast<std::uint32_t>(INT_MAX) + 1, false},  // a negative id: every process
      {UINT32_MAX, false},                               // -1: every process
      {2, true},
      {own + 1, true},
      {static_cast<std::uint32_t>(INT_MAX), true},
  };
  for (auto [pid, allowed] : cases) EXPECT_EQ(may_end_process(pid, own), allowed) << pid;
}

// The state letter of the process's stat, or 0 when it is gone.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Inside a namespace of its own: the listed process under an id has ended and another has
// taken that id since the listing. Exit status: 0, or what went wrong.
int another_process_under_a_listed_id_is_left_alone(const VictimProgram& listed,
                                                    const VictimProgram& later) {
  constexpr pid_t kId = 5000;
  if (!set_last_pid(kId - 1)) return kNoChosenIds;
  pid_t first = start_program(listed.path, {listed.name, "60"});
  if (first != kId) return kNoChosenIds;
  auto table = system_process_table();
  auto listing = table.list_processes();
  if (find_pid(listing.processes, kId) == nullptr) return 10;
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  // Start times count clock ticks: an id passes on within one tick only here, where the id is
  // chosen, so the later process is started a tick or two on, as any real reuse would be.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * 1000 / sysconf(_SC_CLK_TCK) + 1));
  if (!set_last_pid(kId - 1)) return kNoChosenIds;
  pid_t second = start_program(later.path, {later.name, "60"});
  if (second != kId) return kNoChosenIds;

  // The listed process has ended: that counts as ended, and the id's new owner is not touched.
  if (!table.kill_process_tree(listing, kId)) return 11;
  std::this_thread::sleep_for(50ms);
  const char state = state_of(second);
  if (state == 'T') return 12;
  if (state == 0 || state == 'Z') return 13;
  return 0;
}

TEST(ProcessTable, LeavesAloneTheProcessThatTookAListedIdSinceTheListing) {
  if (geteuid() != 0) GTEST_SKIP() << "choosing process ids in a namespace of its own needs root";
  VictimProgram listed;
  VictimProgram later("-later");
  const int result = run_in_pid_namespace(
      [&] { return another_process_under_a_listed_id_is_left_alone(listed, later); });
  if (result == kNoNamespace || result == kNoChosenIds) {
    GTEST_SKIP() << "this machine gives no process-id namespace with chosen ids (status " << result
                 << ")";
  }
  // 12: the later process was stopped; 13: it was ended.
  EXPECT_EQ(result, 0);
}

// Inside a namespace of its own: several trees ended in one go, among the ids one that is a
// member of another's tree and one given twice. Exit status: 0, or what went wrong.
int trees_ended_together(const VictimProgram& program) {
  VictimTree first(program);
  VictimTree second(program);
  if (first.child <= 0 || second.child <= 0) return 10;
  auto id = [](pid_t pid) { return static_cast<std::uint32_t>(pid); };
  const std::vector<std::uint32_t> ids = {id(first.parent), id(first.child), id(second.parent),
                                          id(first.parent), 1};
  auto table = system_process_table();
  const auto ended = table.kill_process_trees(table.list_processes(), ids);
  if (ended != std::vector<bool>{true, true, true, true, false}) return 11;
  if (!first.reap() || !second.reap()) return 12;
  return tarnwick::testing::wait_for_namespace_to_empty(5s) == 0 ? 0 : 13;
}

TEST(ProcessTable, EndsSeveralTreesInOneGo) {
  if (geteuid() != 0) GTEST_SKIP() << "a process-id namespace of the test's own needs root";
  VictimProgram program;
  const int result = run_in_pid_namespace([&] { return trees_ended_together(program); });
  if (result == kNoNamespace) GTEST_SKIP() << "this machine gives no process-id namespace";
  EXPECT_EQ(result, 0);
}

int children_of(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                   "/children");
  int count = 0;
  for (pid_t pid; in >> pid;) ++count;
  return count;
}

constexpr int kForkingRounds = 6;

// Inside a namespace of its own: a process that starts children one after another with no
// pause, each fork made slow by the memory it copies. Its stop is then mostly sent in the
// middle of a fork, whose child joins after its children were first read: only a look once it
// stands still finds that child. One kill call must end the process and every child it
// started, in each round. Exit status: 0, or what went wrong (100 + the processes left).
int forking_tree_ended_by_one_call(const VictimProgram& forker, const VictimProgram& spawned) {
  auto table = system_process_table();
  for (int round = 0; round < kForkingRounds; ++round) {
    pid_t root =
        start_program(forker.path, {forker.name, "fork-loop", spawned.path, "3000", "0", "64"});
    if (root < 0) return 10;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; children_of(root) < 20;) {
      if (std::chrono::steady_clock::now() > deadline) return 11;
      std::this_thread::yield();
    }
    if (!table.kill_process_tree(table.list_processes(), static_cast<std::uint32_t>(root))) {
      return 12;
    }
    // What the call ended goes within moments; what it missed runs for a minute.
    const int left = tarnwick::testing::wait_for_namespace_to_empty(5s);
    if (left != 0) {
      std::fprintf(stderr, "round %d: %d processes left\n", round, left);
      return 100 + std::min(left, 150);
    }
  }
  return 0;
}

TEST(ProcessTable, EndsInOneCallATreeWhoseMemberKeepsForking) {
  if (geteuid() != 0) GTEST_SKIP() << "a process-id namespace of the test's own needs root";
  VictimProgram forker("", TARNWICK_TEST_VICTIM);
  VictimProgram spawned("-spawned");
  const int result =
      run_in_pid_namespace([&] { return forking_tree_ended_by_one_call(forker, spawned); });
  if (result == kNoNamespace) GTEST_SKIP() << "this machine gives no process-id namespace";
  EXPECT_EQ(result, 0);
}

TEST(ProcessTable, ListsAProcessWhoseFirstThreadHasExitedUnderItsProgramsName) {
  VictimProgram program("", TARNWICK_TEST_VICTIM);
  pid_t pid = start_program(program.path, {program.name, "leader-exits"});
  ASSERT_GT(pid, 0);
  tarnwick::testing::ChildGuard guard(pid);
  // Its first thread reads as ended once it has gone; the second one waits on.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; state_of(pid) != 'Z';) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(5ms);
  }
  auto listing = system_process_table().list_processes();
  const auto* row = find_pid(listing.processes, static_cast<std::uint32_t>(pid));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->name, program.name);
}

constexpr uid_t kNobody = 65534;

// Inside a namespace of its own, as an unprivileged user: programs of that user whose program
// link cannot be read, started under chosen first words; each is listed by the name the table
// says. Exit status: 0, or 100 + the number of names that differ (they are printed).
int names_without_the_program_link(const std::string& folder) {
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755") != 0) return kNoNamespace;
  const std::string sleep = tarnwick::testing::sleep_program();
  // Programs that may be run but not read: the system lets no one of their user inspect them.
  const std::string long_name = "tarnwick-victim-" + tarnwick::testing::random_suffix();
  const std::string short_name = "tw-" + tarnwick::testing::random_suffix().substr(0, 8);
  for (const auto& name : {long_name, short_name}) {
    fs::copy_file(sleep, folder + "/" + name);
    fs::permissions(folder + "/" + name,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  }
  // A readable program below a path longer than the link can hold, reached step by step.
  const std::string deep_name = "tarnwick-victim-" + tarnwick::testing::random_suffix();
  const std::string step(200, 'd');
  std::string deep = folder;
  for (int i = 0; i < 24; ++i) deep += "/" + step;
  auto enter_deep = [&] {
    if (chdir(folder.c_str()) != 0) _exit(126);
    for (int i = 0; i < 24; ++i) {
      if (chdir(step.c_str()) != 0) _exit(126);
    }
  };
  if (fork() == 0) {
    if (chdir(folder.c_str()) != 0) _exit(1);
    for (int i = 0; i < 24; ++i) {
      if (mkdir(step.c_str(), 0755) != 0 || chdir(step.c_str()) != 0) _exit(1);
    }
    std::error_code error;
    fs::copy_file(sleep, deep_name, error);
    _exit(error ? 1 : 0);
  }
  int status = 0;
  wait(&status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 20;
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 21;

  const std::string cut = long_name.substr(0, 15);
  struct Case {
    std::string program;  // as given to exec
    std::string first_word;
    std::string expected;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {folder + "/" + long_name, folder + "/" + long_name, long_name, {}},
      {folder + "/" + long_name, long_name, long_name, {}},
      // A first word that does not begin with the command name: the command name, cut short.
      {folder + "/" + long_name, "unrelated", cut, {}},
      // A command name that was not cut short is the whole name.
      {folder + "/" + short_name, short_name + "-longer", short_name, {}},
      {"./" + deep_name, "./" + deep_name, deep_name, enter_deep},
  };
  int wrong = 0;
  std::vector<pid_t> started;
  for (const auto& c : cases)
    started.push_back(start_program(c.program, {c.first_word, "60"}, c.prepare));
  auto listing = system_process_table().list_processes();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto* row = started[i] > 0
                          ? find_pid(listing.processes, static_cast<std::uint32_t>(started[i]))
                          : nullptr;
    const std::string got = row == nullptr ? "(not listed)" : row->name;
    if (got != cases[i].expected) {
      std::fprintf(stderr, "case %zu: listed as '%s', expected '%s'\n", i, got.c_str(),
                   cases[i].expected.c_str());
      ++wrong;
    }
  }
  return wrong == 0 ? 0 : 100 + wrong;
}

TEST(ProcessTable, NamesAProcessWhoseProgramLinkCannotBeReadByItsFirstWord) {
  if (geteuid() != 0) GTEST_SKIP() << "a process-id namespace of the test's own needs root";
  tarnwick::testing::ScratchFolder folder;
  const int result =
      run_in_pid_namespace([&] { return names_without_the_program_link(folder.path()); });
  if (result == kNoNamespace) GTEST_SKIP() << "this machine gives no process-id namespace";
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace tarnwick::platform
