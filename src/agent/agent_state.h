#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/clock.h"
#include "agent/records.h"
#include "core/time_value.h"

namespace tarnwick {

// The vocabulary of AgentState::lastAction.
namespace last_action {
inline constexpr std::string_view idle = "idle";
inline constexpr std::string_view session_synced = "session-synced";
inline constexpr std::string_view session_abandoned = "session-abandoned";
inline constexpr std::string_view session_completed = "session-completed";
inline constexpr std::string_view session_expired = "session-expired";
inline constexpr std::string_view active_no_app_rules = "active-no-app-rules";
inline constexpr std::string_view active_clear = "active-clear";
std::string matched(std::size_t count);  // "matched-" + count
}  // namespace last_action

// No session, scene, rules or events; enforce false; "idle"; no last scan.
AgentState default_state();

// An app match found by the scanner: "closed" or "detected". The clock is read twice, for the
// id first and then for createdAt.
DistractionEvent make_app_event(const std::string& session_id, const std::string& rule_label,
                                const std::string& raw_name, std::uint32_t pid, bool closed,
                                const Clock& clock);

// The abandonment of `session` by the agent itself (process id `own_pid`); the raw value is the
// session's agent mode at the id's instant.
DistractionEvent make_abandon_event(const FocusSession& session, std::uint32_t own_pid,
                                    const Clock& clock);

}  // namespace tarnwick
