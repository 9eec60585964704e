#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "agent/shared_agent.h"

namespace tarnwick::http::detail {

// The whole reply to one request, from its text already decoded as UTF-8. Whatever a route
// reads or changes happens under the lock; the reply is only formatted there and written by
// the caller after the release. Throws AgentPoisoned at a poisoned lock.
std::string answer_request(SharedAgent& agent, std::string_view text, std::uint16_t listen_port,
                           const Clock& clock);

// The reply to a request whose headers did not end within the request limit: too large to
// check, so nothing of it is acted on.
std::string too_large_reply();

// The same reply when it can be had without waiting: a route that needs no lock, or one that
// only reads the state while the lock is free. None for a route that would wait for the lock
// or write the data files; the caller then hands it to a thread that may wait.
std::optional<std::string> answer_request_at_once(SharedAgent& agent, std::string_view text,
                                                  std::uint16_t listen_port, const Clock& clock);

// One reply from the fixed template.
std::string format_response(std::uint16_t code, std::string_view body);
std::string_view reason_phrase(std::uint16_t code);

}  // namespace tarnwick::http::detail
