// The Windows environment (UTF-16 values as UTF-8, set-but-empty apart from unset) and clock.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "agent/storage.h"
#include "core/utf8.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/utf16_windows.h"
#include "support/scratch_folder.h"

namespace tarnwick {
namespace {

// Sets the variable in the process's environment block only, as another program's launcher
// would, so that values the C runtime cannot hold (an unpaired surrogate) are possible.
class WideEnv {
 public:
  explicit WideEnv(const wchar_t* name) : name_(name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n > 0) {
      saved_.resize(n);
      GetEnvironmentVariableW(name, saved_.data(), n);
      saved_.resize(n - 1);
      had_ = true;
    }
  }
  ~WideEnv() { SetEnvironmentVariableW(name_, had_ ? saved_.c_str() : nullptr); }
  void set(const wchar_t* value) { SetEnvironmentVariableW(name_, value); }

 private:
  const wchar_t* name_;
  std::wstring saved_;
  bool had_ = false;
};

TEST(WindowsEnv, UnsetEmptyAndNonAsciiValues) {
  WideEnv env(L"TARNWICK_TEST_VALUE");
  env.set(nullptr);
  EXPECT_EQ(platform::get_env("TARNWICK_TEST_VALUE"), std::nullopt);
  env.set(L"");
  EXPECT_EQ(platform::get_env("TARNWICK_TEST_VALUE"), "");
  env.set(L"C:\\Users\\Zo\u00EB\\\u5C08\u6CE8 \U0001F600");
  EXPECT_EQ(platform::get_env("TARNWICK_TEST_VALUE"),
            "C:\\Users\\Zo\xC3\xAB\\\xE5\xB0\x88\xE6\xB3\xA8 \xF0\x9F\x98\x80");
  std::wstring long_value(5000, L'x');
  env.set(long_value.c_str());
  EXPECT_EQ(platform::get_env("TARNWICK_TEST_VALUE"), std::string(5000, 'x'));
}

TEST(WindowsEnv, AHomeThatIsNotValidUnicodeIsPassedOver) {
  WideEnv appdata(L"APPDATA");
  WideEnv profile(L"USERPROFILE");
  WideEnv home(L"HOME");
  appdata.set(nullptr);
  profile.set(nullptr);
  const wchar_t lone_surrogate[] = {L'C', L':', L'\\', static_cast<wchar_t>(0xD800), 0};
  home.set(lone_surrogate);
  auto value = platform::get_env("HOME");
  ASSERT_TRUE(value);
  EXPECT_FALSE(is_valid_utf8(*value));
  EXPECT_EQ(data_dir(), ".\\Tarnwick");
  home.set(L"C:\\Users\\ann");
  EXPECT_EQ(data_dir(), "C:\\Users\\ann\\Tarnwick");
}

TEST(WindowsText, UnpairedSurrogatesSurviveTheRoundTrip) {
  const std::wstring names[] = {L"plain", L"Zo\u00EB", L"\U0001F600",
                                std::wstring{L'a', static_cast<wchar_t>(0xDC00), L'b'},
                                std::wstring{static_cast<wchar_t>(0xD83D)}};
  for (const auto& name : names) EXPECT_EQ(platform::widen(platform::narrow(name)), name);
  // Bytes that are not UTF-8 at all become U+FFFD.
  EXPECT_EQ(platform::widen("a\xFF"), std::wstring(L"a\uFFFD"));
}

TEST(WindowsClock, AgreesWithTheStandardLibrarysWallClock) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  TimeMs now = platform::wall_clock_ms();
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // Both count from 1970; the system clock's coarser ticks allow a few milliseconds' slack.
  EXPECT_GE(now + 20, static_cast<TimeMs>(before));
  EXPECT_LE(now, static_cast<TimeMs>(after) + 20);
}

}  // namespace
}  // namespace tarnwick
