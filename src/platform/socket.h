#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// One TCP socket (listener or stream), closed when dropped. Every socket is created
// close-on-exec, so the child processes the agent starts never hold the port or a connection.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int handle) : handle_(handle) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return handle_ >= 0; }
  int handle() const { return handle_; }
  int release();
  void close();

 private:
  int handle_ = -1;
};

// A listener on 127.0.0.1:`port` (0 picks a free port) with the given backlog, or the
// operating system's words for why it could not be bound.
struct ListenOutcome {
  Socket socket;
  std::string error;
};
ListenOutcome listen_loopback(std::uint16_t port, int backlog);

// The port a listener is bound to (0 when it cannot be told).
std::uint16_t local_port(const Socket& listener);

// Non-blocking use, for a server that waits on many sockets at once (socket_poller.h).

// Switches the socket to non-blocking reads, writes and accepts. False when it cannot.
bool set_nonblocking(const Socket& socket);

enum class IoStatus { done, would_block, closed, failed };
struct IoOutcome {
  IoStatus status;
  std::size_t count = 0;
};

// The next connection of a non-blocking listener, itself non-blocking and close-on-exec;
// `would_block` when none is waiting; `failed` otherwise (out of descriptors, for one).
struct AcceptOutcome {
  IoStatus status;
  Socket socket;
};
AcceptOutcome accept_nonblocking(const Socket& listener);

// One read of what has arrived on a non-blocking stream: `done` with the count, `closed` at
// the end of the stream, `would_block` when nothing is there yet.
IoOutcome receive_some(const Socket& stream, char* buffer, std::size_t capacity);

// One write on a non-blocking stream, never raising a signal for a peer that went away: `done`
// with the count accepted (maybe fewer than given), `would_block` when the send buffer is full.
IoOutcome send_some(const Socket& stream, std::string_view bytes);

// How many more descriptors the process may open, as far as the newest one tells: the system
// hands out the lowest free number first, so every number below `newest` is taken, and what is
// left is at most the limit less the numbers up to it. Unbounded (SIZE_MAX) where the system
// sets no such limit.
std::size_t descriptors_left_after(const Socket& newest);

// The same for the descriptor the process would be given next, found by taking one and giving
// it back; 0 when none can be had.
std::size_t descriptors_left();

// Raises the soft limit of open descriptors to the hard limit, as a server that holds many
// connections does; nothing where the system has no such limit.
void raise_open_file_limit();

// Ends the sending side of a stream: the peer reads end of file.
void shut_down_sending(const Socket& stream);

// How many bytes written to a stream its peer has not yet acknowledged, those still waiting to
// go out included; the end of the sending side counts as one until the peer has it. None where
// the system cannot tell.
std::optional<std::size_t> unacknowledged_bytes(const Socket& stream);

}  // namespace tarnwick::platform
