#pragma once

#include <optional>
#include <string>

namespace tarnwick::platform {

// The variable's value as the environment holds it (an empty value counts as set); none when
// unset. On Windows the UTF-16 value is converted to UTF-8 and a value that does not convert
// is returned as none only where the caller asks for valid Unicode.
std::optional<std::string> get_env(const char* name);

}  // namespace tarnwick::platform
