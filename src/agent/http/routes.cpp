#include "agent/http/routes.h"

#include "agent/clock.h"
#include "agent/http/request.h"
#include "agent/record_read.h"
#include "agent/record_write.h"
#include "agent/session_end.h"
#include "agent/status.h"
#include "agent/storage.h"
#include "json/writer.h"

namespace tarnwick::http::detail {

namespace {

constexpr std::string_view kNotFoundBody = R"({"ok":false,"error":"not_found"})";
constexpr std::string_view kForbiddenBody = R"({"ok":false,"error":"forbidden"})";
constexpr std::string_view kTooLargeBody = R"({"ok":false,"error":"too_large"})";

std::string error_body(std::string_view message) {
  std::string body = R"({"ok":false,"error":)";
  write_json_string(body, message);
  body.push_back('}');
  return body;
}

std::string status_reply(const AgentState& state, const Clock& clock) {
  return format_response(200, serialize_status_of(state, clock()));
}

std::string post_session(SharedAgent& agent, std::string_view body, const Clock& clock) {
  auto payload = parse_agent_payload(body);
  if (!payload) return format_response(400, error_body(payload.error().text()));
  auto state = lock_state(agent);
  AgentPayload& next = payload.value();
  state->activeSession = std::move(next.activeSession);
  state->scene = std::move(next.scene);
  state->appRules = std::move(next.appRules);
  state->enforce = enforcing(state->activeSession, clock());
  state->lastAction = std::string(last_action::session_synced);
  save_state(*state, agent.data_folder());
  return status_reply(*state, clock);
}

std::string end_session_route(SharedAgent& agent, SessionEnding how, const Clock& clock) {
  auto state = lock_state(agent);
  end_session(*state, agent.data_folder(), how, clock);
  return status_reply(*state, clock);
}

}  // namespace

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
    case 431:
      return "Request Header Fields Too Large";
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

std::string too_large_reply() {
  return format_response(431, kTooLargeBody);
}

namespace {

// The reply to a request a web page could have sent.
std::string refuse_request() {
  return format_response(403, kForbiddenBody);
}

// One request by its request line. Without `may_wait`, a route that would wait for the lock or
// write the data files gives none instead.
std::optional<std::string> route(SharedAgent& agent, std::string_view text,
                                 std::uint16_t listen_port, const Clock& clock, bool may_wait) {
  // A web page the user visits can reach the loopback port too; only the extension and local
  // tools may steer the agent.
  if (!request_from_allowed_peer(text, listen_port)) return refuse_request();
  std::string_view line = request_line(text);
  if (line.starts_with("OPTIONS ")) return format_response(204, "{}");
  const bool status = line.starts_with("GET /status ") || line.starts_with("GET /health ");
  const bool events = line.starts_with("GET /events ");
  if (status || events) {
    std::optional<StateLock> state;
    if (may_wait) {
      state.emplace(agent);
    } else {
      state.emplace(agent, std::try_to_lock);
      if (!state->owns()) return std::nullopt;
    }
    if (status) return status_reply(**state, clock);
    return format_response(200, serialize_event_list((*state)->events));
  }
  const bool session = line.starts_with("POST /session ");
  const bool stop = line.starts_with("POST /stop ");
  const bool complete = line.starts_with("POST /complete ");
  if (session || stop || complete) {
    if (!may_wait) return std::nullopt;
    if (session) return post_session(agent, request_body(text), clock);
    return end_session_route(agent, stop ? SessionEnding::abandoned : SessionEnding::completed,
                             clock);
  }
  return format_response(404, kNotFoundBody);
}

}  // namespace

std::string answer_request(SharedAgent& agent, std::string_view text, std::uint16_t listen_port,
                           const Clock& clock) {
  return *route(agent, text, listen_port, clock, true);
}

std::optional<std::string> answer_request_at_once(SharedAgent& agent, std::string_view text,
                                                  std::uint16_t listen_port, const Clock& clock) {
  return route(agent, text, listen_port, clock, false);
}

}  // namespace tarnwick::http::detail
