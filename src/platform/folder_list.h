#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {

// The paths of a folder's entries (the folder joined with each name) in the order in which the
// file system lists them, "." and ".." left out, nothing sorted or filtered; none when the
// folder cannot be listed. An entry whose name cannot be read is left out.
std::optional<std::vector<std::string>> list_folder(const std::string& path);

}  // namespace tarnwick::platform
