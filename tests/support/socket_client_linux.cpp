/*
 * Linux forms of the test socket helpers, each a blocking POSIX call in a loop that retries on
 * EINTR and turns other failures into none, false or a ReadStatus. Streams and accepted sockets
 * are made with SOCK_CLOEXEC, so programs the tests start do not inherit them. read_some polls
 * against a steady_clock deadline before each recv, so it never blocks past that deadline.
 * shut_down_listener's shutdown makes a blocked accept4 fail, which accept_connection reports as
 * none.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/socket_client.h"

namespace tarnwick::testing {

std::optional<platform::Socket> connect_loopback(std::uint16_t port, int receive_buffer) {
  platform::Socket stream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!stream.valid()) return std::nullopt;
  // The receive buffer must be set before connect, because the TCP window it limits is offered
  // during the handshake.
  if (receive_buffer > 0) {
    ::setsockopt(stream.handle(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On this blocking socket connect waits for the handshake; a refused or failed connection gives
  // none.
  if (::connect(stream.handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return std::nullopt;
  }
  return stream;
}

std::optional<platform::Socket> accept_connection(const platform::Socket& listener) {
  for (;;) {
    // Null address arguments: the peer's address is not wanted.
    int handle = ::accept4(listener.handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (handle >= 0) return platform::Socket(handle);
    // Any other error, including the one after shut_down_listener, ends the loop with none.
    if (errno == EINTR) continue;
    return std::nullopt;
  }
}

void shut_down_listener(const platform::Socket& listener) {
  ::shutdown(listener.handle(), SHUT_RDWR);
}

ReadOutcome read_some(const platform::Socket& stream, char* buffer, std::size_t capacity,
                      std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Recomputed on every pass, so retries after EINTR or an empty wakeup still keep the first
    // deadline; less than 1 ms left truncates to 0 and counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {ReadStatus::timed_out};
    pollfd entry{stream.handle(), POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {ReadStatus::failed};
    }
    if (ready == 0) continue;  // the deadline check above ends the wait
    ssize_t n = ::recv(stream.handle(), buffer, capacity, 0);
    if (n < 0) {
      // Readable by poll yet nothing to read (EAGAIN) loops back to wait again.
      if (errno == EINTR || errno == EAGAIN) continue;
      return {ReadStatus::failed};
    }
    // Zero bytes from recv means the peer closed its side.
    if (n == 0) return {ReadStatus::closed};
    return {ReadStatus::data, static_cast<std::size_t>(n)};
  }
}

bool write_all(const platform::Socket& stream, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, and so false, instead of a
    // SIGPIPE that would end the test program.
    ssize_t n = ::send(stream.handle(), p, left, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A zero-byte send with bytes still left counts as failure, so the loop cannot spin.
    if (n == 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tarnwick::testing
