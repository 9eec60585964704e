// The whole window run with the real page and commands, against a poisoned state lock.

#include "window/window_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "agent/agent_state.h"

namespace tarnwick {
namespace {

TEST(WindowRun, PoisonedLockOnTheWindowThreadEndsTheProgram) {
  if (getenv("TARNWICK_TEST_XVFB_DISPLAY") == nullptr) GTEST_SKIP() << "no Xvfb";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto folder = std::filesystem::temp_directory_path() /
                ("tarnwick-window-run-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The page's first status poll meets the poisoned lock.
  EXPECT_EXIT(
      {
        setenv("HOME", folder.c_str(), 1);
        SharedAgent agent(default_state(), DataFolder{folder.string()});
        try {
          StateLock lock(agent);
          throw std::runtime_error("a holder failed");
        } catch (const std::runtime_error&) {
        }
        if (!agent.poisoned()) std::_Exit(3);
        std::_Exit(run_window_application(agent));
      },
      ::testing::ExitedWithCode(101), "agent state poisoned");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarnwick
