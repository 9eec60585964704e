/*
 * Checks that browser_profile_base finds the browser's profile folder under XDG_CONFIG_HOME, falls
 * back to HOME/.config, and gives no folder when neither variable supplies one. Each case builds a
 * fresh override, and a nullopt value stands for an unset variable.
 */
#include "platform/browser_profile.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace tarnwick::platform {
namespace {

TEST(BrowserProfileBase, FollowsTheConfigFolderOfTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  // A trailing slash on the config folder gives no doubled separator, and an empty XDG_CONFIG_HOME
  // counts as unset, so HOME is used instead.
  const Case cases[] = {
      {"/cfg", "/home/ann", "/cfg/google-chrome"},
      {"/cfg/", "/home/ann", "/cfg/google-chrome"},
      {"", "/home/ann", "/home/ann/.config/google-chrome"},
      {std::nullopt, "/home/ann", "/home/ann/.config/google-chrome"},
      {"/cfg", std::nullopt, "/cfg/google-chrome"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      // An empty HOME names no folder; it must not turn into a search of the working folder.
      {std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::EnvOverride env;
    env.set("XDG_CONFIG_HOME", c.xdg_config_home);
    env.set("HOME", c.home);
    EXPECT_EQ(browser_profile_base(), c.expected)
        << "XDG_CONFIG_HOME=" << c.xdg_config_home.value_or("<unset>")
        << " HOME=" << c.home.value_or("<unset>");
  }
}

}  // namespace
}  // namespace tarnwick::platform
