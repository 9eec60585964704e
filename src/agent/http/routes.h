#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "agent/shared_agent.h"

namespace tarnwick::http::detail {

// What a request asks for, by its request line; `refused` for one a web page could have sent.
enum class Route { refused, options, status, events, session, stop, complete, not_found };

// The route of a request, from its text already decoded as UTF-8.
Route route_of(std::string_view text, std::uint16_t listen_port);

// The routes that only read the state, and those that change it.
inline bool reads_state(Route route) {
  return route == Route::status || route == Route::events;
}
inline bool changes_state(Route route) {
  return route == Route::session || route == Route::stop || route == Route::complete;
}

// The reply of a route that neither reads nor changes the state.
std::string fixed_reply(Route route);

// The reply of a reading route, the caller holding the lock.
std::string read_reply(Route route, const AgentState& state, TimeMs now);

// What a changing route did, taking the lock once and changing the state under it. A change
// that `saves` must be saved before its reply goes out, and is answered with the status; the
// save and the status are the caller's, after the release, so that the two can be had at once.
// One that does not carries its reply. What the change replaced comes back in `replaced`, to be
// let go off the lock. Throws AgentPoisoned at a poisoned lock.
struct Change {
  std::string reply;
  bool saves = false;
  AgentPayload replaced;
};
Change change_state(Route route, SharedAgent& agent, std::string_view text, const Clock& clock);

// The reply to a request whose headers did not end within the request limit: too large to
// check, so nothing of it is acted on.
std::string too_large_reply();

// One reply from the fixed template, and its head alone, up to the blank line.
std::string format_response(std::uint16_t code, std::string_view body);
std::string response_head(std::uint16_t code, std::size_t body_size);
std::string_view reason_phrase(std::uint16_t code);

}  // namespace tarnwick::http::detail
