#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "agent/shared_agent.h"
#include "agent/status.h"
#include "platform/socket.h"

namespace tarnwick {

struct HttpServerConfig {
  std::uint16_t port = kAgentPort;  // 0 picks a free port
  std::chrono::milliseconds read_timeout{10000};
  std::size_t max_connections = 64;
};

// Counts the connection threads that run; the accepting thread waits for a free slot.
struct ConnectionSlots {
  explicit ConnectionSlots(std::size_t limit);
  void acquire();
  void release();
  void wait_until_idle();
  struct Inner;
  std::shared_ptr<Inner> inner;
};

// Thread body: binds 127.0.0.1:4517 and serves forever. After a bind failure it writes
// "[Tarnwick] failed to bind 127.0.0.1:<port>: <error>" to standard error and returns; when a
// connection thread cannot be started it writes "failed to spawn thread" and returns.
void run_http_server(SharedAgent agent);
void run_http_server(SharedAgent agent, const HttpServerConfig& config);

// Accepts on `listener` until accepting fails while `stopping` is set.
void accept_connections(const platform::Socket& listener, SharedAgent agent,
                        const HttpServerConfig& config, std::uint16_t listen_port,
                        ConnectionSlots slots, const std::atomic<bool>& stopping);

// Body of one connection thread: handles the request; a poisoned lock closes the connection
// without a reply.
void serve_connection(platform::Socket connection, SharedAgent agent, std::uint16_t listen_port,
                      std::chrono::milliseconds read_timeout);

// Reads, routes and answers one request, then closes the connection.
void handle_connection(platform::Socket& connection, SharedAgent& agent, std::uint16_t listen_port,
                       std::chrono::milliseconds read_timeout);

// The reply of one request, from its text already decoded as UTF-8.
void route_request(platform::Socket& connection, SharedAgent& agent, std::string_view text,
                   std::uint16_t listen_port);

// 200 with the status object; "{}" should writing it fail.
void respond_status(platform::Socket& connection, const StatusPayload& status);

// One reply from the fixed template; write errors are swallowed.
void write_response(platform::Socket& connection, std::uint16_t code, std::string_view body);
std::string format_response(std::uint16_t code, std::string_view body);
std::string_view reason_phrase(std::uint16_t code);

// A server on its own thread that can be stopped: for tests and benchmarks.
class RunningHttpServer {
 public:
  // `config.port` 0 picks a free port.
  static Result<std::unique_ptr<RunningHttpServer>, std::string> start(SharedAgent agent,
                                                                       HttpServerConfig config);
  ~RunningHttpServer();
  RunningHttpServer(const RunningHttpServer&) = delete;
  RunningHttpServer& operator=(const RunningHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops accepting and waits for the connection threads to end.
  void stop();

 private:
  RunningHttpServer() = default;
  platform::Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<ConnectionSlots> slots_;
  std::thread thread_;
};

}  // namespace tarnwick
