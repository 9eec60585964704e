// Quoting of Windows command lines: the arguments must come back unchanged when the child's
// runtime splits its command line (checked for real against a child under wine as well).
#include <gtest/gtest.h>

#include "platform/windows_command_line.h"

namespace tarnwick {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsItAndEscapesQuotesAndTheirBackslashes) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"/PID", "4242", "/T", "/F"}, "taskkill /PID 4242 /T /F"},
      {{"/C", "start", "", "https://x.test/a?b=1"}, "taskkill /C start \"\" https://x.test/a?b=1"},
      {{"two words"}, "taskkill \"two words\""},
      {{"say \"hi\""}, "taskkill \"say \\\"hi\\\"\""},
      {{"C:\\Program Files\\"}, "taskkill \"C:\\Program Files\\\\\""},
      {{"a\\\\b"}, "taskkill a\\\\b"},
      {{"\\\""}, "taskkill \"\\\\\\\"\""},
      {{"tab\there"}, "taskkill \"tab\there\""},
      {{}, "taskkill"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::windows_command_line("taskkill", c.args), c.line) << c.line;
  }
  EXPECT_EQ(platform::windows_command_line("C:\\Program Files\\Google\\chrome.exe", {"x"}),
            "\"C:\\Program Files\\Google\\chrome.exe\" x");
}

}  // namespace
}  // namespace tarnwick
