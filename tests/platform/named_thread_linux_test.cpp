/*
 * Checks run_on_named_thread on Linux. The body must run on a thread other than the caller's,
 * under the given name, with at least the stack asked for, and the caller learns the outcome as a
 * value rather than an exception.
 */
#include "platform/named_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace tarnwick::platform {
namespace {

TEST(NamedThread, RunsTheBodyOnItsOwnNamedThreadWithTheStackAskedFor) {
  std::thread::id body_thread;
  char name[32] = {};
  std::size_t stack = 0;
  auto done = run_on_named_thread("context-create", 8 * 1024 * 1024, [&] {
    body_thread = std::this_thread::get_id();
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(done.ok());
  EXPECT_NE(body_thread, std::this_thread::get_id());
  EXPECT_STREQ(name, "context-create");
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

// Linux keeps 15 bytes of a thread name plus the terminating null, so the name is cut to its first
// 15 characters.
TEST(NamedThread, LongNamesAreCutToWhatTheSystemKeeps) {
  char name[32] = {};
  auto done = run_on_named_thread("a-thread-name-longer-than-fifteen", 1 << 20,
                                  [&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  ASSERT_TRUE(done.ok());
  EXPECT_STREQ(name, "a-thread-name-l");
}

TEST(NamedThread, FaultsAreReportedAsValues) {
  auto failed = run_on_named_thread("failing", 1 << 20, [] { throw std::runtime_error("no"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), ThreadFault::Failed);

  // A stack the system cannot give.
  auto refused = run_on_named_thread("huge", static_cast<std::size_t>(-1), [] {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), ThreadFault::CannotStart);
}

}  // namespace
}  // namespace tarnwick::platform
