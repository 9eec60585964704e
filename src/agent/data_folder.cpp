/*
 * Works out where the agent's data files live from environment variables.
 */
#include "agent/data_folder.h"

#include "core/utf8.h"
#include "platform/env.h"
#include "platform/files.h"

namespace tarnwick {

std::string data_dir() {
  using platform::get_env;
  using platform::join_path;
  if (auto appdata = get_env("APPDATA")) return join_path(*appdata, "Tarnwick");
  if (auto profile = get_env("USERPROFILE")) {
    return join_path(join_path(join_path(*profile, "AppData"), "Roaming"), "Tarnwick");
  }
  // An invalid UTF-8 HOME is skipped, which falls through to "Tarnwick" under the working
  // directory.
  if (auto home = get_env("HOME"); home && is_valid_utf8(*home)) {
    return join_path(*home, "Tarnwick");
  }
  return join_path(".", "Tarnwick");
}

std::string DataFolder::resolve() const {
  // Nothing is cached: without a fixed folder, an environment change shows at the next call.
  return fixed ? *fixed : data_dir();
}

}  // namespace tarnwick
