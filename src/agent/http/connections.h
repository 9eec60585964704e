#pragma once

#include <atomic>
#include <cstdint>

#include "agent/http/http_server.h"
#include "platform/socket.h"
#include "platform/socket_poller.h"

namespace tarnwick::http::detail {

// The server's one thread: accepts on `listener`, reads, routes and answers every connection
// without ever blocking on a peer, until `stopping` is set and `poller` woken.
void serve_connections(const platform::Socket& listener, platform::SocketPoller& poller,
                       SharedAgent agent, const HttpServerConfig& config, std::uint16_t listen_port,
                       const std::atomic<bool>& stopping);

}  // namespace tarnwick::http::detail
