// The Windows process table against real processes of the test's own: chains of the build's
// test_victim under unique names.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/process_self.h"
#include "platform/process_table.h"
#include "platform/utf16_windows.h"
#include "windows/victims_windows.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::random_victim_name;
using testing::VictimChain;

const std::filesystem::path kVictim = platform::widen(TARNWICK_TEST_VICTIM);

const ProcessInfo* find_pid(const std::vector<ProcessInfo>& rows, std::uint32_t pid) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.pid == pid; });
  return it == rows.end() ? nullptr : &*it;
}

TEST(WindowsProcessTable, ListsEveryProcessUnderItsImageNameInUtf8) {
  // A name beyond ASCII (two-byte, three-byte and four-byte UTF-8) and a plain one.
  const std::string base = random_victim_name();
  const std::string odd = base + "-\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x8d\x8a.exe";
  const std::string plain = base + "-child.exe";
  VictimChain chain(kVictim, {platform::widen(odd), platform::widen(plain)});
  ASSERT_TRUE(chain.started());
  ASSERT_TRUE(chain.wait_until_all_run());

  auto listing = platform::system_process_table().list_processes();
  const auto& rows = listing.processes;
  ASSERT_EQ(listing.parent_ids.size(), rows.size());
  const ProcessInfo* root = find_pid(rows, chain.root_pid());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name, odd);
  EXPECT_EQ(root->path, odd);
  const ProcessInfo* child = find_pid(rows, chain.descendant_pids().at(0));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->name, plain);
  const ProcessInfo* self = find_pid(rows, platform::own_process_id());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->name, "platform_tests.exe");
}

// With the scan's listing, and with one taken before any of the tree had started: the
// descendants that a listing lacks are found in the system's snapshot.
TEST(WindowsProcessTable, EndingAnIdEndsItsWholeTree) {
  auto table = platform::system_process_table();
  for (bool listed : {true, false}) {
    const platform::ProcessListing before = table.list_processes();
    const std::string base = random_victim_name();
    std::vector<std::wstring> names;
    for (int i = 0; i < 5; ++i) {
      names.push_back(platform::widen(base + "-" + std::to_string(i) + ".exe"));
    }
    VictimChain chain(kVictim, names);
    ASSERT_TRUE(chain.started());
    ASSERT_TRUE(chain.wait_until_all_run());
    const platform::ProcessListing listing = listed ? table.list_processes() : before;
    EXPECT_TRUE(table.kill_process_tree(listing, chain.root_pid())) << listed;
    EXPECT_TRUE(chain.wait_until_all_gone(10s)) << listed;
  }
}

TEST(WindowsProcessTable, AProcessAlreadyGoneCountsAsEnded) {
  VictimChain chain(kVictim, {platform::widen(random_victim_name(".exe"))});
  ASSERT_TRUE(chain.started());
  auto table = platform::system_process_table();
  ASSERT_TRUE(table.kill_process_tree({}, chain.root_pid()));
  ASSERT_TRUE(chain.wait_until_all_gone(10s));
  // Ended, its id still held by our handle: no process of that id can be ended any more.
  EXPECT_TRUE(table.kill_process_tree({}, chain.root_pid()));
  // An id that no process can carry (the system's ids are multiples of four).
  EXPECT_TRUE(table.kill_process_tree({}, 0xFFFFFFF1u));
}

TEST(WindowsProcessTable, NeverTheSystemsOwnIdsNorTheAgent) {
  const std::uint32_t own = platform::own_process_id();
  EXPECT_FALSE(platform::may_end_process(0, own));
  EXPECT_FALSE(platform::may_end_process(4, own));
  EXPECT_FALSE(platform::may_end_process(own, own));
  EXPECT_TRUE(platform::may_end_process(8, own));
  auto table = platform::system_process_table();
  EXPECT_FALSE(table.kill_process_tree({}, own));
  EXPECT_FALSE(table.kill_process_tree({}, 0));
  EXPECT_FALSE(table.kill_process_tree({}, 4));
}

}  // namespace
}  // namespace tarnwick
