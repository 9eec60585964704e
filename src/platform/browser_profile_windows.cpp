/*
 * Joins Google, Chrome and User Data below LOCALAPPDATA, and gives no folder only when that
 * variable is unset.
 */
#include "platform/browser_profile.h"
#include "platform/env.h"
#include "platform/files.h"

namespace tarnwick::platform {

std::optional<std::string> browser_profile_base() {
  auto local = get_env("LOCALAPPDATA");
  if (!local) return std::nullopt;
  return join_path(join_path(join_path(*local, "Google"), "Chrome"), "User Data");
}

}  // namespace tarnwick::platform
