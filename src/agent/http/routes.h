#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "agent/data_folder.h"
#include "agent/records.h"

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

// A change a request asks for, read off the lock: the parsed session of a "POST /session", or
// the refusal of one whose body does not parse, which is answered at once and changes nothing.
struct PendingChange {
  Route route = Route::stop;
  AgentPayload payload;  // once applied, what the session replaced
  std::optional<std::string> refusal;
};
PendingChange read_change(Route route, std::string_view text);

// Makes the change, the caller holding the lock for a change. The caller saves the state and
// builds the status reply before it lets the lock go, so that no one sees the change unsaved
// and the reply shows this change and no later one.
void apply_change(PendingChange& change, AgentState& state, const DataFolder& folder,
                  const Clock& clock);

// The reply to a request whose headers did not end within the request limit: too large to
// check, so nothing of it is acted on.
std::string too_large_reply();

// One reply from the fixed template, and its head alone, up to the blank line.
std::string format_response(std::uint16_t code, std::string_view body);
std::string response_head(std::uint16_t code, std::size_t body_size);
std::string_view reason_phrase(std::uint16_t code);

}  // namespace tarnwick::http::detail
