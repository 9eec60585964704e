#pragma once

#include <optional>
#include <string>

namespace tarnwick::platform {

// The folder in which the browser keeps one entry per user profile, worked out afresh from the
// environment at every call; none when the environment names no place for it.
// Linux: "$XDG_CONFIG_HOME/google-chrome", or "$HOME/.config/google-chrome" when
// XDG_CONFIG_HOME is unset or empty. Windows: "LOCALAPPDATA" with "Google", "Chrome", "User Data".
std::optional<std::string> browser_profile_base();

}  // namespace tarnwick::platform
