/*
 * Keeps one formatted reply for events and one for status; any route other than events uses the
 * status entry. Each reply is tagged with the state version it was built from. find hands it out
 * only while that version matches and, for status, while agent_mode and enforcing at `now` still
 * match the values stored at fill time. fill formats a new reply and replaces the entry.
 */
#include "agent/http/reply_cache.h"

#include "agent/session_mode.h"

namespace tarnwick::http::detail {

std::shared_ptr<const std::string> ReplyCache::find(Route route, std::uint64_t version,
                                                    TimeMs now) const {
  const Entry& entry = route == Route::events ? events_ : status_;
  if (!entry.reply || entry.version != version) return nullptr;
  if (route == Route::status && (agent_mode(entry.session, now) != entry.mode ||
                                 enforcing(entry.session, now) != entry.enforce)) {
    return nullptr;
  }
  return entry.reply;
}

std::shared_ptr<const std::string> ReplyCache::fill(Route route, std::uint64_t version,
                                                    const AgentState& state, TimeMs now) {
  Entry& entry = route == Route::events ? events_ : status_;
  entry.version = version;
  entry.reply = std::make_shared<const std::string>(read_reply(route, state, now));
  if (route == Route::status) {
    entry.session = state.activeSession;
    entry.mode = agent_mode(state.activeSession, now);
    entry.enforce = enforcing(state.activeSession, now);
  }
  return entry.reply;
}

}  // namespace tarnwick::http::detail
