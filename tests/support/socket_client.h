#pragma once

// Blocking socket calls that only tests and benchmarks make: a client's connect, reads with a
// deadline, whole writes, and a plain accept on a listener the test holds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/socket.h"

namespace tarnwick::testing {

// A client stream to 127.0.0.1:`port`, or none when the connection is refused. A
// `receive_buffer` above 0 is set as the stream's receive buffer before it connects, so that a
// client that reads slowly holds the server's sending back within a few KiB.
std::optional<platform::Socket> connect_loopback(std::uint16_t port, int receive_buffer = 0);

// The next connection of a blocking listener, or none when accepting failed (also once the
// listener is shut down).
std::optional<platform::Socket> accept_connection(const platform::Socket& listener);

// Wakes a thread blocked in accept_connection on this listener; it then fails for good.
void shut_down_listener(const platform::Socket& listener);

enum class ReadStatus { data, closed, timed_out, failed };
struct ReadOutcome {
  ReadStatus status;
  std::size_t count = 0;
};

// Reads what is available, up to `capacity` bytes, waiting at most until `deadline`.
ReadOutcome read_some(const platform::Socket& stream, char* buffer, std::size_t capacity,
                      std::chrono::steady_clock::time_point deadline);

// Writes every byte, repeating partial and interrupted writes. True when everything went out.
bool write_all(const platform::Socket& stream, std::string_view bytes);

}  // namespace tarnwick::testing
