#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/fixed_values.h"
#include "agent/shared_agent.h"
#include "core/result.h"

namespace tarnwick {

struct HttpServerConfig {
  std::uint16_t port = kAgentPort;  // 0 picks a free port
  // How long a peer may take to send its request, and to take its reply.
  std::chrono::milliseconds read_timeout{10000};
  std::chrono::milliseconds write_timeout{10000};
  // How long, once its reply is sent, a peer's further input is read and thrown away before
  // the connection closes, so that closing with input unread never resets it under the reply.
  // It starts again while the peer is still taking the reply, where the system tells that.
  std::chrono::milliseconds linger_timeout{2000};
  // The time the routes read, for the status and the abandon event.
  Clock clock = system_clock();
};

// Thread body: binds 127.0.0.1:<port> and serves forever. When it cannot listen it writes
// "[Tarnwick] failed to bind 127.0.0.1:<port>: <error>" to standard error and returns.
void run_http_server(SharedAgent agent, const HttpServerConfig& config = {});

// A server on its own thread that can be stopped: for tests and benchmarks.
class RunningHttpServer {
 public:
  // `config.port` 0 picks a free port. The error is the words of the bind-failure line.
  static Result<std::unique_ptr<RunningHttpServer>, std::string> start(SharedAgent agent,
                                                                       HttpServerConfig config);
  ~RunningHttpServer();
  RunningHttpServer(const RunningHttpServer&) = delete;
  RunningHttpServer& operator=(const RunningHttpServer&) = delete;

  std::uint16_t port() const;
  // Stops serving, drops the open connections and waits for the server's thread to end.
  void stop();

 private:
  struct Inner;
  explicit RunningHttpServer(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> inner_;
};

}  // namespace tarnwick
