#include "agent/clock.h"

#include "platform/clock.h"

namespace tarnwick {

TimeMs now_ms() {
  return platform::wall_clock_ms();
}

std::string now_ms_string() {
  return time_to_decimal(now_ms());
}

std::string_view agent_mode(const FocusSession* session, TimeMs now) {
  if (session == nullptr || now >= session->endAt) return mode::standard;
  if (!session->forceLevel) return mode::debug;
  const std::string& level = *session->forceLevel;
  if (level == "trial" || level == "light" || level == "standard") return mode::standard;
  if (level == "deadlock") return mode::strict;
  return mode::debug;
}

std::string_view agent_mode(const std::optional<FocusSession>& session, TimeMs now) {
  return agent_mode(session ? &*session : nullptr, now);
}

bool enforcing(const FocusSession* session, TimeMs now) {
  if (session == nullptr || now >= session->endAt) return false;
  return agent_mode(session, now) != mode::debug;
}

bool enforcing(const std::optional<FocusSession>& session, TimeMs now) {
  return enforcing(session ? &*session : nullptr, now);
}

}  // namespace tarnwick
