// The Windows process table against real processes of the test's own: chains of the build's
// test_victim under unique names.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/process_self.h"
#include "platform/process_table.h"
#include "platform/utf16_windows.h"
#include "windows/victims_windows.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::Launch;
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

// The index of the process in the listing; none when it is not listed.
std::optional<std::size_t> index_of(const platform::ProcessListing& listing, DWORD pid) {
  for (std::size_t i = 0; i < listing.processes.size(); ++i) {
    if (listing.processes[i].pid == pid) return i;
  }
  return std::nullopt;
}

TEST(WindowsProcessTable, AnIdListedWithAnotherStartTimeNamesAnotherProcessAndEndsNothing) {
  const std::string base = random_victim_name();
  VictimChain chain(kVictim,
                    {platform::widen(base + "-root.exe"), platform::widen(base + "-child.exe")});
  ASSERT_TRUE(chain.started());
  ASSERT_TRUE(chain.wait_until_all_run());
  auto table = platform::system_process_table();
  platform::ProcessListing listing = table.list_processes();
  ASSERT_EQ(listing.start_times.size(), listing.processes.size());
  const auto root = index_of(listing, chain.root_pid());
  ASSERT_TRUE(root);
  // What the listing shows of the process that held the id before.
  platform::ProcessListing earlier = listing;
  earlier.start_times[*root] -= 10'000'000;
  EXPECT_TRUE(table.kill_process_tree(earlier, chain.root_pid()));
  EXPECT_FALSE(chain.wait_until_all_gone(500ms));
  EXPECT_TRUE(chain.all_running());
  EXPECT_TRUE(table.kill_process_tree(listing, chain.root_pid()));
  EXPECT_TRUE(chain.wait_until_all_gone(10s));
}

DWORD WINAPI returns_at_once(void*) {
  return 0;
}

// Runs a thread that returns at once and gives its id, which is free again afterwards unless
// the thread's handle is kept.
DWORD short_thread(HANDLE* kept = nullptr) {
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, returns_at_once, nullptr, 0, &id);
  if (thread == nullptr) return 0;
  WaitForSingleObject(thread, INFINITE);
  if (kept != nullptr) {
    *kept = thread;
  } else {
    CloseHandle(thread);
  }
  return id;
}

// Starts `process` so that it takes the id of `holder`'s first member, which has ended: lets go
// of that id and hands the freed ids out until the next one is it. wine gives freed ids out
// again in the order they were freed, to threads and processes alike, so short threads walk
// the queue; the id of a thread freed just before marks the place. True once the process holds
// the id; false after the time limit.
bool start_with_freed_id(VictimChain& process, VictimChain& holder) {
  const DWORD id = holder.root_pid();
  DWORD marker = short_thread();
  holder.stop();
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    HANDLE thread = nullptr;
    const DWORD drawn = short_thread(&thread);
    if (drawn == id) {
      // A thread drew it first (another program's drew the marker): queue it again.
      marker = short_thread();
      CloseHandle(thread);
      continue;
    }
    CloseHandle(thread);
    if (drawn != marker || !process.start()) continue;
    if (process.root_pid() == id) return true;
    process.stop();
  }
  return false;
}

// True once no process holds the id: the system lets go of an ended process only when the
// last handle to it is closed, and not always at once then.
bool wait_until_free(DWORD id, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) return true;
    if (process != nullptr) CloseHandle(process);
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// A launcher that starts a child and exits leaves the child with a parent id that names no
// process; an unrelated process that takes the id later is no parent of that child.
TEST(WindowsProcessTable, AnIdThatPassedToAnUnrelatedProcessNeverReachesTheOldChildren) {
  const std::string base = random_victim_name();
  VictimChain launcher(
      kVictim, {platform::widen(base + "-launcher.exe"), platform::widen(base + "-child.exe")},
      Launch::leave);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(launcher.wait_until_all_run());
  ASSERT_TRUE(launcher.wait_root_gone(10s));
  const DWORD id = launcher.root_pid();
  const DWORD child = launcher.descendant_pids().at(0);
  VictimChain unrelated(kVictim, {platform::widen(base + "-unrelated.exe")}, Launch::deferred);
  ASSERT_TRUE(start_with_freed_id(unrelated, launcher)) << "no process took the id " << id;

  auto table = platform::system_process_table();
  const platform::ProcessListing listing = table.list_processes();
  const auto holder = index_of(listing, id);
  const auto orphan = index_of(listing, child);
  ASSERT_TRUE(holder && orphan);
  ASSERT_EQ(listing.parent_ids[*orphan], id);
  ASSERT_LT(listing.start_times[*orphan], listing.start_times[*holder]);

  // The holder ends; then, with the id free again, ending it once more ends nothing, with the
  // scan's listing as with a fresh one.
  EXPECT_TRUE(table.kill_process_tree(listing, id));
  EXPECT_TRUE(unrelated.wait_until_all_gone(10s));
  unrelated.stop();
  ASSERT_TRUE(wait_until_free(id, 10s)) << id;
  EXPECT_TRUE(table.kill_process_tree(listing, id));
  EXPECT_TRUE(table.kill_process_tree(table.list_processes(), id));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(launcher.descendants_running());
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
