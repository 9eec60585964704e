#pragma once

#include <optional>
#include <string>

namespace tarnwick {

// The data folder from the environment, worked out afresh: "APPDATA", else "USERPROFILE" with
// "AppData" and "Roaming", else "HOME" (when valid UTF-8), else "."; then "Tarnwick".
std::string data_dir();

// Where the data files go: a fixed folder (tests) or, by default, `data_dir()` worked out
// afresh at every use.
struct DataFolder {
  std::optional<std::string> fixed;
  std::string resolve() const;
};

}  // namespace tarnwick
