/*
 * Runs the loopback HTTP listener either as a blocking thread body or as a stoppable server on its
 * own thread. Both paths bind with listen_loopback, make the listener non-blocking, create a
 * poller and hand all of it to serve_connections; they differ in who owns the socket and poller
 * and in whether a stop flag can ever be set.
 */
#include "agent/http_server.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "agent/http_connections.h"
#include "platform/socket.h"
#include "platform/socket_poller.h"

namespace tarnwick {

namespace {

constexpr int kListenBacklog = 128;

}  // namespace

void run_http_server(SharedAgent agent, const HttpServerConfig& config) {
  auto listen = platform::listen_loopback(config.port, kListenBacklog);
  // A listener that cannot be made non-blocking is closed and given an error text, so the
  // bind-failure message below reports both cases.
  if (listen.socket.valid() && !platform::set_nonblocking(listen.socket)) {
    listen.socket.close();
    listen.error = "cannot make the listener non-blocking";
  }
  if (!listen.socket.valid()) {
    std::string line = "[Tarnwick] failed to bind 127.0.0.1:";
    line += std::to_string(config.port);
    line += ": ";
    line += listen.error;
    line += '\n';
    std::fputs(line.c_str(), stderr);
    return;
  }
  auto poller = platform::SocketPoller::create();
  if (!poller) return;
  // Nothing here ever sets this flag, so this server has no way to be asked to stop.
  std::atomic<bool> never{false};
  // The port is read back from the bound socket, so a configured port of 0 gives the port actually
  // picked.
  serve_connections(listen.socket, *poller, std::move(agent), config,
                    platform::local_port(listen.socket), never);
}

// Held on the heap so the serving thread can keep a plain pointer to it; `stop` joins that thread
// before Inner can be destroyed.
struct RunningHttpServer::Inner {
  platform::Socket listener;
  std::uint16_t port = 0;
  std::unique_ptr<platform::SocketPoller> poller;
  std::atomic<bool> stopping{false};
  HttpServerConfig config;
  std::thread thread;
};

RunningHttpServer::RunningHttpServer(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}

Result<std::unique_ptr<RunningHttpServer>, std::string> RunningHttpServer::start(
    SharedAgent agent, HttpServerConfig config) {
  auto listen = platform::listen_loopback(config.port, kListenBacklog);
  if (!listen.socket.valid()) return listen.error;
  if (!platform::set_nonblocking(listen.socket)) return std::string("cannot make it non-blocking");
  auto inner = std::make_unique<Inner>();
  inner->poller = platform::SocketPoller::create();
  if (!inner->poller) return std::string("cannot create the poller");
  inner->listener = std::move(listen.socket);
  inner->port = platform::local_port(inner->listener);
  inner->config = std::move(config);
  // Moving the unique_ptr into the server later does not move Inner, so `self` stays valid for the
  // thread's whole life.
  Inner* self = inner.get();
  inner->thread = std::thread([self, agent = std::move(agent)] {
    serve_connections(self->listener, *self->poller, agent, self->config, self->port,
                      self->stopping);
  });
  return std::unique_ptr<RunningHttpServer>(new RunningHttpServer(std::move(inner)));
}

std::uint16_t RunningHttpServer::port() const {
  return inner_->port;
}

void RunningHttpServer::stop() {
  // After a first stop the thread is no longer joinable, so the destructor's call returns at once.
  if (!inner_->thread.joinable()) return;
  inner_->stopping.store(true);
  // The flag is set before the wake, so a wait that returns on the wake already finds it set.
  inner_->poller->wake();
  inner_->thread.join();
  // Closed only after the join, so the serving thread never uses a closed listener.
  inner_->listener.close();
}

RunningHttpServer::~RunningHttpServer() {
  stop();
}

}  // namespace tarnwick
