#pragma once

#include <optional>
#include <string>

namespace tarnwick::platform {

// The variable's value as the environment holds it (an empty value counts as set); none when
// unset. On Windows the UTF-16 value comes as UTF-8, an unpaired surrogate kept in its
// three-byte form, so a caller that needs valid Unicode checks the text itself.
std::optional<std::string> get_env(const char* name);

}  // namespace tarnwick::platform
