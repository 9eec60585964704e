#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// One row of the process list; lives for one scan and is never written anywhere.
struct ProcessInfo {
  std::string name;  // the image name as listed
  std::string path;  // a copy of `name`: matching looks at the image name only
  std::uint32_t pid = 0;
  bool operator==(const ProcessInfo&) const = default;
};

}  // namespace tarnwick
