/*
 * Decides whether a session is over and which mode its force level gives; enforcing builds on
 * agent_mode.
 */
#include "agent/session_mode.h"

namespace tarnwick {

bool session_ended(const FocusSession& session, TimeMs now) {
  // An endAt equal to now already counts as ended.
  return now >= session.endAt;
}

std::string_view agent_mode(const FocusSession* session, TimeMs now) {
  if (session == nullptr || session_ended(*session, now)) return mode::standard;
  if (!session->forceLevel) return mode::debug;
  const std::string& level = *session->forceLevel;
  // Comparisons are exact, with case included, so "Deadlock" or any unlisted level gives debug.
  if (level == "trial" || level == "light" || level == "standard") return mode::standard;
  if (level == "deadlock") return mode::strict;
  return mode::debug;
}

std::string_view agent_mode(const std::optional<FocusSession>& session, TimeMs now) {
  return agent_mode(session ? &*session : nullptr, now);
}

bool enforcing(const FocusSession* session, TimeMs now) {
  if (session == nullptr || session_ended(*session, now)) return false;
  // Enforcement covers strict and standard. The end check comes first because agent_mode returns
  // standard for an ended session.
  return agent_mode(session, now) != mode::debug;
}

bool enforcing(const std::optional<FocusSession>& session, TimeMs now) {
  return enforcing(session ? &*session : nullptr, now);
}

}  // namespace tarnwick
