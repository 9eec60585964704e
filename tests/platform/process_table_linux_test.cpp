#include "platform/process_table.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/process_self.h"
#include "support/victim_tree.h"

namespace tarnwick::platform {
namespace {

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

}  // namespace
}  // namespace tarnwick::platform
