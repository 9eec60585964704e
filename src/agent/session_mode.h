#pragma once

#include <optional>
#include <string_view>

#include "agent/records.h"
#include "core/time_value.h"

namespace tarnwick {

// Whether the session is over at `now`: its end is now or behind.
bool session_ended(const FocusSession& session, TimeMs now);

// The three agent modes.
namespace mode {
inline constexpr std::string_view standard = "standard";
inline constexpr std::string_view strict = "strict";
inline constexpr std::string_view debug = "debug";
}  // namespace mode

// "standard", "strict" or "debug" from the session's force level; "standard" without a session
// or once it has ended, decided at that instant.
std::string_view agent_mode(const std::optional<FocusSession>& session, TimeMs now);
std::string_view agent_mode(const FocusSession* session, TimeMs now);

// True while the session has not ended and its mode is "strict" or "standard".
bool enforcing(const std::optional<FocusSession>& session, TimeMs now);
bool enforcing(const FocusSession* session, TimeMs now);

}  // namespace tarnwick
