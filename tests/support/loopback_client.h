#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "support/socket_client.h"

namespace tarnwick::testing {

// What came back on one connection: the bytes until the server closed, and whether the wait
// ran out first.
struct Reply {
  bool connected = false;
  bool timed_out = false;
  std::string bytes;
};

struct Send {
  std::vector<std::string> parts = {};   // written one after another
  std::chrono::milliseconds pause{0};    // between two parts
  bool shut_down_after = false;          // end the sending side once everything is written
  std::chrono::milliseconds wait{5000};  // for the whole reply
};

// Reads until the peer closes or the wait runs out.
inline void read_reply(const platform::Socket& stream, Reply& reply,
                       std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  char chunk[16384];
  for (;;) {
    auto got = testing::read_some(stream, chunk, sizeof chunk, deadline);
    if (got.status == testing::ReadStatus::data) {
      reply.bytes.append(chunk, got.count);
      continue;
    }
    reply.timed_out = got.status == testing::ReadStatus::timed_out;
    return;
  }
}

inline Reply exchange(std::uint16_t port, const Send& send) {
  Reply reply;
  auto stream = testing::connect_loopback(port);
  if (!stream) return reply;
  reply.connected = true;
  for (std::size_t i = 0; i < send.parts.size(); ++i) {
    if (i > 0 && send.pause.count() > 0) std::this_thread::sleep_for(send.pause);
    testing::write_all(*stream, send.parts[i]);
  }
  if (send.shut_down_after) platform::shut_down_sending(*stream);
  read_reply(*stream, reply, send.wait);
  return reply;
}

// One request in one write; the sending side stays open, as a browser leaves it.
inline Reply exchange(std::uint16_t port, std::string request) {
  return exchange(port, Send{.parts = {std::move(request)}});
}

// The body of a reply (after the blank line), or the whole text when it has none.
inline std::string reply_body(const std::string& reply) {
  auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? reply : reply.substr(at + 4);
}

// The five headers every reply carries, around the given status line and body.
inline std::string expected_reply(std::string_view status_line, std::string_view body) {
  return std::string("HTTP/1.1 ") + std::string(status_line) +
         "\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
         "Access-Control-Allow-Headers: Content-Type\r\n"
         "Content-Type: application/json; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace tarnwick::testing
