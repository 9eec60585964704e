#include "agent/http_server.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/http_request.h"
#include "agent/record_write.h"
#include "agent/record_read.h"
#include "agent/storage.h"
#include "core/utf8.h"
#include "platform/process_self.h"

namespace tarnwick {

namespace {

constexpr int kListenBacklog = 128;
constexpr std::string_view kNotFoundBody = R"({"ok":false,"error":"not_found"})";
constexpr std::string_view kForbiddenBody = R"({"ok":false,"error":"forbidden"})";

// Reads until the request is whole (headers, then "Content-Length" bytes of body), the peer
// closes, or kRequestLimit bytes have arrived. The buffer grows as the bytes arrive. None when
// the read fails or the time-out passes first.
std::optional<std::string> read_request(const platform::Socket& connection,
                                        std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string bytes;
  char chunk[16384];
  while (bytes.size() < kRequestLimit) {
    std::size_t room = std::min(sizeof chunk, kRequestLimit - bytes.size());
    auto outcome = platform::read_some(connection, chunk, room, deadline);
    if (outcome.status == platform::ReadStatus::closed) break;
    if (outcome.status != platform::ReadStatus::data) return std::nullopt;
    bytes.append(chunk, outcome.count);
    if (auto expected = expected_request_size(bytes); expected && bytes.size() >= *expected) break;
  }
  return bytes;
}

std::string error_body(std::string_view message) {
  std::string body = R"({"ok":false,"error":)";
  write_json_string(body, message);
  body.push_back('}');
  return body;
}

void respond_events(platform::Socket& connection, const AgentState& state) {
  write_response(connection, 200, serialize_event_list(state.events));
}

void post_session(platform::Socket& connection, SharedAgent& agent, std::string_view body) {
  auto payload = parse_agent_payload(body);
  if (!payload) {
    write_response(connection, 400, error_body(payload.error().text()));
    return;
  }
  StatusPayload status;
  {
    auto state = lock_state(agent);
    AgentPayload& next = payload.value();
    state->activeSession = std::move(next.activeSession);
    state->scene = std::move(next.scene);
    state->appRules = std::move(next.appRules);
    state->enforce = enforcing(state->activeSession);
    state->lastAction = std::string(last_action::session_synced);
    save_state(*state, agent.data_folder());
    status = build_status(*state);
  }
  respond_status(connection, status);
}

void post_stop(platform::Socket& connection, SharedAgent& agent) {
  auto state = lock_state(agent);
  if (state->activeSession) {
    DistractionEvent event = make_abandon_event(*state->activeSession, platform::own_process_id(),
                                                [] { return now_ms(); });
    state->events.push_back(event);
    append_event(event, agent.data_folder());
  }
  state->activeSession.reset();
  state->enforce = false;
  state->lastAction = std::string(last_action::session_abandoned);
  save_state(*state, agent.data_folder());
  respond_status(connection, build_status(*state));
}

void post_complete(platform::Socket& connection, SharedAgent& agent) {
  auto state = lock_state(agent);
  state->activeSession.reset();
  state->enforce = false;
  state->lastAction = std::string(last_action::session_completed);
  save_state(*state, agent.data_folder());
  respond_status(connection, build_status(*state));
}

}  // namespace

struct ConnectionSlots::Inner {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t limit;
  std::size_t used = 0;
};

ConnectionSlots::ConnectionSlots(std::size_t limit) : inner(std::make_shared<Inner>()) {
  inner->limit = limit == 0 ? 1 : limit;
}

void ConnectionSlots::acquire() {
  std::unique_lock lock(inner->mutex);
  inner->changed.wait(lock, [&] { return inner->used < inner->limit; });
  ++inner->used;
}

void ConnectionSlots::release() {
  {
    std::lock_guard lock(inner->mutex);
    --inner->used;
  }
  inner->changed.notify_all();
}

void ConnectionSlots::wait_until_idle() {
  std::unique_lock lock(inner->mutex);
  inner->changed.wait(lock, [&] { return inner->used == 0; });
}

std::string_view reason_phrase(std::uint16_t code) {
  switch (code) {
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return "OK";
  }
}

std::string format_response(std::uint16_t code, std::string_view body) {
  std::string out;
  out.reserve(256 + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(code);
  out += ' ';
  out += reason_phrase(code);
  out +=
      "\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
      "Access-Control-Allow-Headers: Content-Type\r\n"
      "Content-Type: application/json; charset=utf-8\r\n"
      "Content-Length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

void write_response(platform::Socket& connection, std::uint16_t code, std::string_view body) {
  platform::write_all(connection, format_response(code, body));
}

void respond_status(platform::Socket& connection, const StatusPayload& status) {
  write_response(connection, 200, serialize_status(status));
}

void route_request(platform::Socket& connection, SharedAgent& agent, std::string_view text,
                   std::uint16_t listen_port) {
  // A web page the user visits can reach the loopback port too; only the extension and local
  // tools may steer the agent.
  if (!request_from_allowed_peer(text, listen_port)) {
    write_response(connection, 403, kForbiddenBody);
    return;
  }
  std::string_view line = request_line(text);
  if (line.starts_with("OPTIONS ")) {
    write_response(connection, 204, "{}");
  } else if (line.starts_with("GET /status ") || line.starts_with("GET /health ")) {
    StatusPayload status;
    {
      auto state = lock_state(agent);
      status = build_status(*state);
    }
    respond_status(connection, status);
  } else if (line.starts_with("GET /events ")) {
    auto state = lock_state(agent);
    respond_events(connection, *state);
  } else if (line.starts_with("POST /session ")) {
    post_session(connection, agent, request_body(text));
  } else if (line.starts_with("POST /stop ")) {
    post_stop(connection, agent);
  } else if (line.starts_with("POST /complete ")) {
    post_complete(connection, agent);
  } else {
    write_response(connection, 404, kNotFoundBody);
  }
}

void handle_connection(platform::Socket& connection, SharedAgent& agent, std::uint16_t listen_port,
                       std::chrono::milliseconds read_timeout) {
  auto bytes = read_request(connection, read_timeout);
  if (bytes) {
    std::string text = decode_utf8_lossy(*bytes);
    route_request(connection, agent, text, listen_port);
  }
  connection.close();
}

void serve_connection(platform::Socket connection, SharedAgent agent, std::uint16_t listen_port,
                      std::chrono::milliseconds read_timeout) {
  try {
    handle_connection(connection, agent, listen_port, read_timeout);
  } catch (const AgentPoisoned&) {
    // The thread stops; its connection closes without a reply as it is dropped.
  } catch (const std::exception&) {
    // Any other failure ends this connection only, never the agent.
  }
}

void accept_connections(const platform::Socket& listener, SharedAgent agent,
                        const HttpServerConfig& config, std::uint16_t listen_port,
                        ConnectionSlots slots, const std::atomic<bool>& stopping) {
  for (;;) {
    // Past the cap the backlog holds the waiting peers.
    slots.acquire();
    auto connection = platform::accept_connection(listener);
    if (!connection) {
      slots.release();
      if (stopping.load()) return;
      // Skipped; the pause keeps a lasting failure (no descriptors left) from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    try {
      std::thread([connection = std::move(*connection), agent, listen_port,
                   timeout = config.read_timeout, slots]() mutable {
        serve_connection(std::move(connection), std::move(agent), listen_port, timeout);
        slots.release();
      }).detach();
    } catch (const std::system_error&) {
      slots.release();
      std::fputs("failed to spawn thread\n", stderr);
      return;
    }
  }
}

void run_http_server(SharedAgent agent, const HttpServerConfig& config) {
  auto listen = platform::listen_loopback(config.port, kListenBacklog);
  if (!listen.socket.valid()) {
    std::string line = "[Tarnwick] failed to bind 127.0.0.1:";
    line += std::to_string(config.port);
    line += ": ";
    line += listen.error;
    line += '\n';
    std::fputs(line.c_str(), stderr);
    return;
  }
  std::uint16_t port = platform::local_port(listen.socket);
  std::atomic<bool> never{false};
  accept_connections(listen.socket, std::move(agent), config, port,
                     ConnectionSlots(config.max_connections), never);
}

void run_http_server(SharedAgent agent) {
  run_http_server(std::move(agent), HttpServerConfig{});
}

Result<std::unique_ptr<RunningHttpServer>, std::string> RunningHttpServer::start(
    SharedAgent agent, HttpServerConfig config) {
  auto listen = platform::listen_loopback(config.port, kListenBacklog);
  if (!listen.socket.valid()) return listen.error;
  std::unique_ptr<RunningHttpServer> server(new RunningHttpServer());
  server->listener_ = std::move(listen.socket);
  server->port_ = platform::local_port(server->listener_);
  server->slots_ = std::make_unique<ConnectionSlots>(config.max_connections);
  RunningHttpServer* self = server.get();
  server->thread_ = std::thread([self, agent = std::move(agent), config] {
    accept_connections(self->listener_, agent, config, self->port_, *self->slots_, self->stopping_);
  });
  return server;
}

void RunningHttpServer::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  platform::shut_down_listener(listener_);
  thread_.join();
  slots_->wait_until_idle();
  listener_.close();
}

RunningHttpServer::~RunningHttpServer() {
  stop();
}

}  // namespace tarnwick
