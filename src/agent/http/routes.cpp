/*
 * Builds the agent's HTTP replies. route_of picks a route from the request line after the Origin
 * and Host check. Fixed routes get canned JSON replies, and reading routes format the status or
 * the event list from the state. Changing routes are split in two: read_change parses the body
 * without touching the state, and apply_change alters the state under the caller's lock. Every
 * reply shares one head with permissive CORS headers, a JSON content type and an exact
 * Content-Length.
 */
#include "agent/http/routes.h"

#include <cstdint>

#include "agent/clock.h"
#include "agent/http/request.h"
#include "agent/record_read.h"
#include "agent/record_write.h"
#include "agent/session_end.h"
#include "agent/session_mode.h"
#include "agent/status.h"
#include "json/writer.h"

namespace tarnwick::http::detail {

namespace {

constexpr std::string_view kNotFoundBody = R"({"ok":false,"error":"not_found"})";
constexpr std::string_view kForbiddenBody = R"({"ok":false,"error":"forbidden"})";
constexpr std::string_view kTooLargeBody = R"({"ok":false,"error":"too_large"})";

std::string error_body(std::string_view message) {
  std::string body = R"({"ok":false,"error":)";
  // The message is written as the JSON string value of the error key, giving
  // {"ok":false,"error":"..."}.
  write_json_string(body, message);
  body.push_back('}');
  return body;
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
    // Any other code, 200 included, gets "OK".
    default:
      return "OK";
  }
}

std::string response_head(std::uint16_t code, std::size_t body_size) {
  std::string out;
  out.reserve(256);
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
  out += std::to_string(body_size);
  out += "\r\n\r\n";
  return out;
}

std::string format_response(std::uint16_t code, std::string_view body) {
  std::string out = response_head(code, body.size());
  out += body;
  return out;
}

std::string too_large_reply() {
  return format_response(431, kTooLargeBody);
}

Route route_of(std::string_view text, std::uint16_t listen_port) {
  // A web page the user visits can reach the loopback port too; only the extension and local
  // tools may steer the agent.
  if (!request_from_allowed_peer(text, listen_port)) return Route::refused;
  std::string_view line = request_line(text);
  // Each match needs the trailing space, so "GET /status?x=1 HTTP/1.1" or "GET /statusx " goes to
  // not_found.
  if (line.starts_with("OPTIONS ")) return Route::options;
  // /health gets exactly the same reply as /status.
  if (line.starts_with("GET /status ") || line.starts_with("GET /health ")) return Route::status;
  if (line.starts_with("GET /events ")) return Route::events;
  if (line.starts_with("POST /session ")) return Route::session;
  if (line.starts_with("POST /stop ")) return Route::stop;
  if (line.starts_with("POST /complete ")) return Route::complete;
  return Route::not_found;
}

std::string fixed_reply(Route route) {
  switch (route) {
    case Route::refused:
      return format_response(403, kForbiddenBody);
    case Route::options:
      return format_response(204, "{}");
    // Any route other than refused and options gets a 404 here, reading and changing routes
    // included.
    default:
      return format_response(404, kNotFoundBody);
  }
}

std::string read_reply(Route route, const AgentState& state, TimeMs now) {
  // The body is written behind room for the longest head, which then takes the room's place:
  // a large body is neither copied nor moved to a second buffer.
  const std::size_t room = response_head(200, SIZE_MAX).size();
  std::string out(room, ' ');
  if (route == Route::events) {
    append_event_list(out, state.events);
  } else {
    append_status_of(out, state, now);
  }
  // The real head is no longer than the room, so the body shifts left within the same buffer. With
  // a 64-bit size_t, a 1234-byte body's head is 16 bytes shorter than the room.
  out.replace(0, room, response_head(200, out.size() - room));
  return out;
}

PendingChange read_change(Route route, std::string_view text) {
  PendingChange change;
  change.route = route;
  // Only session carries a body; stop and complete need nothing from the request.
  if (route != Route::session) return change;
  auto payload = parse_agent_payload(request_body(text));
  if (payload) {
    change.payload = std::move(payload).value();
  } else {
    // A bad payload becomes a ready 400 reply, which the workers send as it is without applying
    // any change.
    change.refusal = format_response(400, error_body(payload.error().text()));
  }
  return change;
}

void apply_change(PendingChange& change, AgentState& state, const DataFolder& folder,
                  const Clock& clock) {
  switch (change.route) {
    case Route::session: {
      // Swapped, not assigned: the caller lets go of what they replace while the save runs.
      AgentPayload& next = change.payload;
      std::swap(state.activeSession, next.activeSession);
      std::swap(state.scene, next.scene);
      std::swap(state.appRules, next.appRules);
      // enforce is recomputed from the new session at the clock's current time.
      state.enforce = enforcing(state.activeSession, clock());
      state.lastAction = std::string(last_action::session_synced);
      return;
    }
    case Route::stop:
      return end_session_without_saving(state, folder, SessionEnding::abandoned, clock);
    // Any route other than session and stop ends the session as completed.
    default:
      return end_session_without_saving(state, folder, SessionEnding::completed, clock);
  }
}

}  // namespace tarnwick::http::detail
