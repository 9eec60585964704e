/*
 * Builds the agent's starting state, the "matched-N" last-action text and the distraction events
 * the agent records. Each event id is "event-" plus the clock's decimal time, then a pid or
 * "abandon" suffix; for example, matched(3) gives "matched-3".
 */
#include "agent/agent_state.h"

#include "agent/session_mode.h"

namespace tarnwick {

std::string last_action::matched(std::size_t count) {
  return "matched-" + std::to_string(count);
}

AgentState default_state() {
  return AgentState{};
}

DistractionEvent make_app_event(const std::string& session_id, const std::string& rule_label,
                                const std::string& raw_name, std::uint32_t pid, bool closed,
                                const Clock& clock) {
  DistractionEvent event;
  // The clock is read again for createdAt below, so the id's time and createdAt can differ by the
  // time between the two reads.
  event.id = "event-" + time_to_decimal(clock()) + "-" + std::to_string(pid);
  event.sessionId = session_id;
  event.targetType = "app";
  event.targetName = rule_label;
  event.rawValue = raw_name;
  event.pid = pid;
  event.action = closed ? "closed" : "detected";
  event.createdAt = time_to_decimal(clock());
  return event;
}

DistractionEvent make_abandon_event(const FocusSession& session, std::uint32_t own_pid,
                                    const Clock& clock) {
  DistractionEvent event;
  TimeMs id_time = clock();
  event.id = "event-" + time_to_decimal(id_time) + "-abandon";
  event.sessionId = session.id;
  event.targetType = "agent";
  event.targetName = "Abandon Session";
  // The single id_time reading serves both the id and the mode, so the raw value describes the
  // session at exactly the instant named in the id.
  event.rawValue = std::string(agent_mode(&session, id_time));
  event.pid = own_pid;
  event.action = "abandoned";
  event.createdAt = time_to_decimal(clock());
  return event;
}

}  // namespace tarnwick
