/*
 * Opens a non-blocking loopback listener with its poller and hands both to serve_connections. The
 * call runs either on the calling thread, with a stop flag nothing sets, or on a thread owned by
 * RunningHttpServer. RunningHttpServer keeps the listener, config and stop flag in a heap-held
 * Inner so their addresses stay fixed while the thread reads them. Stopping sets the flag, wakes
 * the poller so the serving loop notices it, joins the thread and only then closes the listener.
 */
#include "agent/http/http_server.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "agent/http/connections.h"
#include "platform/socket.h"
#include "platform/socket_poller.h"

namespace tarnwick {

namespace {

constexpr int kListenBacklog = 128;

// A non-blocking listener on 127.0.0.1 with the poller that will wait on it.
struct Listener {
  platform::Socket socket;
  std::uint16_t port = 0;
  std::unique_ptr<platform::SocketPoller> poller;
};

// Everything serving needs before the first connection, or why it cannot be had.
Result<Listener, std::string> open_listener(std::uint16_t port) {
  // An invalid socket means the bind or listen failed, and its error text becomes the failure
  // returned to the caller.
  auto listen = platform::listen_loopback(port, kListenBacklog);
  if (!listen.socket.valid()) return std::move(listen.error);
  if (!platform::set_nonblocking(listen.socket)) {
    return std::string("cannot make the listener non-blocking");
  }
  Listener listener;
  listener.poller = platform::SocketPoller::create();
  if (!listener.poller) return std::string("cannot create the poller");
  // The port is read back from the socket, so a requested port 0 reports the one the system
  // actually picked.
  listener.port = platform::local_port(listen.socket);
  listener.socket = std::move(listen.socket);
  return listener;
}

}  // namespace

void run_http_server(SharedAgent agent, const HttpServerConfig& config) {
  auto opened = open_listener(config.port);
  if (!opened) {
    std::string line = "[Tarnwick] failed to bind 127.0.0.1:";
    line += std::to_string(config.port);
    line += ": ";
    line += opened.error();
    line += '\n';
    std::fputs(line.c_str(), stderr);
    return;
  }
  Listener& listener = opened.value();
  // Nothing here ever sets this flag, so serve_connections is never asked to stop.
  std::atomic<bool> never{false};
  http::detail::serve_connections(listener.socket, *listener.poller, std::move(agent), config,
                                  listener.port, never);
}

struct RunningHttpServer::Inner {
  Listener listener;
  std::atomic<bool> stopping{false};
  HttpServerConfig config;
  std::thread thread;
};

RunningHttpServer::RunningHttpServer(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}

Result<std::unique_ptr<RunningHttpServer>, std::string> RunningHttpServer::start(
    SharedAgent agent, HttpServerConfig config) {
  auto opened = open_listener(config.port);
  if (!opened) return opened.error();
  auto inner = std::make_unique<Inner>();
  inner->listener = std::move(opened).value();
  inner->config = std::move(config);
  // A raw pointer is safe to capture because Inner stays put on the heap when its unique_ptr moves
  // into RunningHttpServer, and stop() joins the thread before Inner can be destroyed.
  Inner* self = inner.get();
  inner->thread = std::thread([self, agent = std::move(agent)] {
    http::detail::serve_connections(self->listener.socket, *self->listener.poller, agent,
                                    self->config, self->listener.port, self->stopping);
  });
  return std::unique_ptr<RunningHttpServer>(new RunningHttpServer(std::move(inner)));
}

std::uint16_t RunningHttpServer::port() const {
  return inner_->listener.port;
}

void RunningHttpServer::stop() {
  // A second call, including the destructor's call after an explicit stop(), finds the thread
  // already joined and returns at once.
  if (!inner_->thread.joinable()) return;
  inner_->stopping.store(true);
  // Without the wake, the thread could stay blocked in the poller waiting on idle peers and never
  // see the flag.
  inner_->listener.poller->wake();
  inner_->thread.join();
  // The listener is closed only after the join, so the serving thread never touches a closed
  // socket.
  inner_->listener.socket.close();
}

RunningHttpServer::~RunningHttpServer() {
  stop();
}

}  // namespace tarnwick
