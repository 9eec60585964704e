#include "platform/browser_profile.h"

#include "platform/env.h"
#include "platform/files.h"

namespace tarnwick::platform {

std::optional<std::string> browser_profile_base() {
  if (auto config = get_env("XDG_CONFIG_HOME"); config && !config->empty()) {
    return join_path(*config, "google-chrome");
  }
  // An empty HOME names no folder; joining below it would search the working folder.
  if (auto home = get_env("HOME"); home && !home->empty()) {
    return join_path(join_path(*home, ".config"), "google-chrome");
  }
  return std::nullopt;
}

}  // namespace tarnwick::platform
