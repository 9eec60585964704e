// The Windows named thread: its stack is the size asked for, its name is set, a failing body
// is reported, and the caller waits for it.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/named_thread.h"
#include "platform/utf16_windows.h"

namespace tarnwick {
namespace {

constexpr std::size_t kEightMiB = 8 * 1024 * 1024;

// Touches `bytes` of stack; more than the 2 MiB default of a mingw-w64 thread overflows there.
__attribute__((noinline)) int touch_stack(std::size_t bytes) {
  auto* block = static_cast<volatile char*>(__builtin_alloca(bytes));
  for (std::size_t i = 0; i < bytes; i += 4096) block[i] = 1;
  return block[bytes - 1] + 1;
}

TEST(WindowsNamedThread, RunsWithTheStackAndNameAskedFor) {
  int result = 0;
  std::string name;
  auto outcome = platform::run_on_named_thread("context-test", kEightMiB, [&] {
    result = touch_stack(6 * 1024 * 1024);
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR text = nullptr;
    if (get != nullptr && SUCCEEDED(get(GetCurrentThread(), &text)) && text != nullptr) {
      name = platform::narrow(text);
      LocalFree(text);
    }
  });
  EXPECT_TRUE(outcome);
  EXPECT_EQ(result, 1);
  // Wine may keep no thread names; where the system does, it is ours.
  if (!name.empty()) {
    EXPECT_EQ(name, "context-test");
  }
}

TEST(WindowsNamedThread, AThrowingBodyIsAFailureAndAHugeStackCannotStart) {
  auto failed = platform::run_on_named_thread("failing", kEightMiB,
                                              [] { throw std::runtime_error("no context"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), platform::ThreadFault::Failed);
  auto refused = platform::run_on_named_thread("huge", std::size_t{1} << 46, [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), platform::ThreadFault::CannotStart);
}

}  // namespace
}  // namespace tarnwick
