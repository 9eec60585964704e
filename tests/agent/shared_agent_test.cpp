/*
 * Checks how SharedAgent copies share one state behind a reader-writer lock. lock_state and a
 * StateLock without an access argument take the change lock, while Access::read locks are shared,
 * and std::try_to_lock attempts report success through owns(). version() counts only change locks
 * actually taken, and every copy sees the same count. If an exception leaves the scope of a held
 * lock, the state is poisoned for good, and any later lock from any copy or thread throws
 * AgentPoisoned. Once a change is waiting, new readers queue behind it, and readers that queued
 * during a change get in before the next change.
 */
#include "agent/shared_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_state.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

TEST(SharedAgent, CopiesShareOneStateUnderOneLock) {
  SharedAgent agent(default_state());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread captures its own copy. 8 threads times 500 pushes gives 4000, and "matched-4000"
    // at the end shows that the push and the size read happen under one lock.
    threads.emplace_back([copy = agent] {
      for (int i = 0; i < 500; ++i) {
        auto state = lock_state(copy);
        state->events.push_back({});
        state->lastAction = "matched-" + std::to_string(state->events.size());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto state = lock_state(agent);
  EXPECT_EQ(state->events.size(), 4000u);
  EXPECT_EQ(state->lastAction, "matched-4000");
}

TEST(SharedAgent, TheVersionCountsLocksTakenForChanges) {
  SharedAgent agent(default_state());
  const SharedAgent copy = agent;
  const std::uint64_t start = agent.version();
  { StateLock read(agent, Access::read); }
  { StateLock read(agent, std::try_to_lock, Access::read); }
  EXPECT_EQ(agent.version(), start);
  { lock_state(agent)->lastAction = "changed"; }
  EXPECT_EQ(copy.version(), start + 1);
  {
    // A try that succeeds counts just like a blocking change lock.
    StateLock change(agent, std::try_to_lock);
    EXPECT_TRUE(change.owns());
  }
  EXPECT_EQ(agent.version(), start + 2);
  // A try that finds the lock taken changes nothing.
  auto held = lock_state(agent);
  // The try runs on another thread while this thread holds the change lock, so it fails and the
  // version stays at start + 2.
  std::thread([&] { StateLock missed(agent, std::try_to_lock); }).join();
  EXPECT_EQ(agent.version(), start + 2);
}

TEST(SharedAgent, OnlyAnExceptionLeavingTheLockPoisonsIt) {
  struct Case {
    const char* name;
    void (*holder)(const SharedAgent&);
    bool poisons;
  };
  // Catching the exception while the lock is held, or throwing only after the lock is released,
  // leaves the state usable. Only unwinding through a held lock poisons it.
  const Case cases[] = {
      {"normal release", [](const SharedAgent& a) { lock_state(a)->lastAction = "x"; }, false},
      {"caught inside",
       [](const SharedAgent& a) {
         auto state = lock_state(a);
         try {
           throw std::runtime_error("handled");
         } catch (const std::runtime_error&) {
         }
       },
       false},
      {"thrown after release",
       [](const SharedAgent& a) {
         { auto state = lock_state(a); }
         throw std::runtime_error("outside");
       },
       false},
      {"thrown while held",
       [](const SharedAgent& a) {
         auto state = lock_state(a);
         throw std::runtime_error("inside");
       },
       true},
  };
  for (const auto& c : cases) {
    SharedAgent agent(default_state());
    try {
      c.holder(agent);
    } catch (const std::runtime_error&) {
    }
    // A copy made after the poisoning sees the same poisoned state.
    SharedAgent copy = agent;
    EXPECT_EQ(copy.poisoned(), c.poisons) << c.name;
    if (c.poisons) {
      try {
        auto state = lock_state(copy);
        ADD_FAILURE() << "a poisoned lock was taken";
      } catch (const AgentPoisoned& e) {
        EXPECT_STREQ(e.what(), "agent state poisoned");
      }
      // Poisoning is for good, and every later taker meets it.
      EXPECT_THROW(lock_state(agent), AgentPoisoned);
    } else {
      EXPECT_NO_THROW(lock_state(copy));
    }
  }
}

TEST(SharedAgent, PoisonedLockStopsOtherThreadsToo) {
  SharedAgent agent(default_state());
  try {
    auto state = lock_state(agent);
    throw std::runtime_error("fail");
  } catch (const std::runtime_error&) {
  }
  bool stopped = false;
  // The copy is captured by value, and `stopped` is read only after join, so the thread's write is
  // visible.
  std::thread([copy = agent, &stopped] {
    try {
      auto state = lock_state(copy);
    } catch (const AgentPoisoned&) {
      stopped = true;
    }
  }).join();
  EXPECT_TRUE(stopped);
}

TEST(SharedAgent, ReadersShareTheLockAndQueueBehindAWaitingChange) {
  SharedAgent agent(default_state());
  // Each attempt runs on a fresh thread and is joined, so it never comes from the thread already
  // holding a lock, and the temporary StateLock is released before the thread ends.
  auto try_lock = [&](Access access) {
    bool owned = false;
    std::thread([&] { owned = StateLock(agent, std::try_to_lock, access).owns(); }).join();
    return owned;
  };
  auto reader = std::make_unique<StateLock>(agent, Access::read);
  EXPECT_TRUE(try_lock(Access::read));
  EXPECT_FALSE(try_lock(Access::change));

  // Once a change waits, readers that come after it wait too, so that reads one after another
  // cannot keep it out.
  std::atomic<bool> changed{false};
  // This change blocks behind the held reader until reader.reset() releases it.
  std::thread change([&] {
    lock_state(agent)->lastAction = "changed";
    changed = true;
  });
  bool reads_held_back = false;
  // Polls for up to five seconds until a read attempt fails, which shows that the change is now
  // waiting and holds later readers back.
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       !reads_held_back && std::chrono::steady_clock::now() < deadline;) {
    reads_held_back = !try_lock(Access::read);
    if (!reads_held_back) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(reads_held_back);
  EXPECT_FALSE(changed);
  // Releasing the only reader lets the waiting change in; only then can join return.
  reader.reset();
  change.join();
  EXPECT_TRUE(try_lock(Access::read));
  EXPECT_EQ(StateLock(agent, Access::read)->lastAction, "changed");
}

TEST(SharedAgent, ReadersThatWaitedDuringAChangeGoInBeforeTheNextChange) {
  SharedAgent agent(default_state());
  // The first change lock is held on this thread until first.reset().
  auto first = std::make_unique<StateLock>(agent);
  (**first).lastAction = "first";
  // A second change, then a reader, both waiting while the first is made.
  std::thread second([&] { lock_state(agent)->lastAction = "second"; });
  // The sleeps give the second change, and then the reader, time to start waiting in that order.
  std::this_thread::sleep_for(100ms);
  std::string seen;
  std::thread reader([&] { seen = StateLock(agent, Access::read)->lastAction; });
  std::this_thread::sleep_for(100ms);
  first.reset();
  reader.join();
  second.join();
  // The reader went in before the queued second change, so it saw the first change's value.
  EXPECT_EQ(seen, "first");
  EXPECT_EQ(StateLock(agent, Access::read)->lastAction, "second");
}

}  // namespace
}  // namespace tarnwick
