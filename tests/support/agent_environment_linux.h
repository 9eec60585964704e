#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tarnwick::testing {

// This process's environment for a run of the real agent: its data folder under `home` (the
// Windows folder variables dropped), the display of the test's own when there is one, and the
// toolkit's accessibility bus and compositing left out.
inline std::vector<std::string> agent_environment(const std::string& home,
                                                  const std::optional<std::string>& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const char* name :
         {"APPDATA=", "USERPROFILE=", "LOCALAPPDATA=", "HOME=", "DISPLAY=", "WAYLAND_DISPLAY="}) {
      replaced = replaced || entry.starts_with(name);
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.push_back("HOME=" + home);
  if (display) env.push_back("DISPLAY=" + *display);
  env.push_back("NO_AT_BRIDGE=1");
  env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
  return env;
}

}  // namespace tarnwick::testing
