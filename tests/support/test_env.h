#pragma once

#include <optional>
#include <string>

namespace tarnwick::testing {

// Sets the variable in the process's environment, where the agent and its children read it;
// none removes it.
void set_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace tarnwick::testing
