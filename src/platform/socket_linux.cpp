/*
 * Linux side of the socket functions. Sockets are made close-on-exec when they are created
 * (SOCK_CLOEXEC, accept4), so no other thread can start a child in between creating a socket and
 * marking it. The read, write and accept calls retry on EINTR and turn errno into an IoStatus. The
 * descriptor counts are worked out from RLIMIT_NOFILE. The unacknowledged count comes from the
 * SIOCOUTQ ioctl.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/socket.h"

namespace tarnwick::platform {

namespace {

// Port and address are stored in network byte order, as bind expects.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The text is copied into the std::string before the stack buffer goes out of scope.
std::string error_text(int code) {
  char buffer[256];
  // The GNU variant returns the text, which may or may not live in the buffer.
  return std::string(strerror_r(code, buffer, sizeof buffer));
}

}  // namespace

// Setting -1 makes a second close, or the destructor after a release, do nothing. It keeps them
// from closing a number the system may since have handed to another descriptor.
void Socket::close() {
  if (handle_ >= 0) {
    ::close(handle_);
    handle_ = -1;
  }
}

ListenOutcome listen_loopback(std::uint16_t port, int backlog) {
  ListenOutcome outcome;
  // Held in a Socket from the start, so each early return below closes it.
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) {
    outcome.error = error_text(errno);
    return outcome;
  }
  // Lets a restart bind again while connections of the previous run sit in TIME_WAIT. Never
  // SO_REUSEPORT: a second copy must fail to bind, not share the port.
  int on = 1;
  ::setsockopt(listener.handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback_address(port);
  // On failure the listener is dropped on return, which closes it; errno is read before anything
  // else can change it.
  if (::bind(listener.handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.handle(), backlog) != 0) {
    outcome.error = error_text(errno);
    return outcome;
  }
  // Success leaves `error` empty; failure leaves `socket` invalid.
  outcome.socket = std::move(listener);
  return outcome;
}

std::uint16_t local_port(const Socket& listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // For a listener bound to port 0, this reads back the port the kernel chose.
  if (::getsockname(listener.handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

bool set_nonblocking(const Socket& socket) {
  // Read, then write, so the other status flags are kept.
  int flags = ::fcntl(socket.handle(), F_GETFL);
  return flags >= 0 && ::fcntl(socket.handle(), F_SETFL, flags | O_NONBLOCK) == 0;
}

AcceptOutcome accept_nonblocking(const Socket& listener) {
  for (;;) {
    // TCP_NODELAY turns off Nagle's delay so small replies go out at once; its failure is ignored.
    int handle = ::accept4(listener.handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (handle >= 0) {
      int on = 1;
      ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return {IoStatus::done, Socket(handle)};
    }
    switch (errno) {
      case EINTR:
      case ECONNABORTED:  // the peer gave up while queued; the next one may be waiting
        continue;
      case EAGAIN:
        return {IoStatus::would_block, Socket()};
      default:
        return {IoStatus::failed, Socket()};
    }
  }
}

IoOutcome receive_some(const Socket& stream, char* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t n = ::recv(stream.handle(), buffer, capacity, 0);
    if (n > 0) return {IoStatus::done, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::closed};
    if (errno == EINTR) continue;
    return {errno == EAGAIN ? IoStatus::would_block : IoStatus::failed};
  }
}

IoOutcome send_some(const Socket& stream, std::string_view bytes) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE (`failed`) instead of SIGPIPE.
    ssize_t n = ::send(stream.handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return {IoStatus::done, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    return {errno == EAGAIN ? IoStatus::would_block : IoStatus::failed};
  }
}

namespace {

// Numbers run from 0 to the soft limit less one. Limit 1024 and descriptor 1000 leave 1024 - 1000
// - 1 = 23 (1001 to 1023). The >= test gives 0 at 1023 and stops the unsigned subtraction from
// wrapping.
std::size_t left_after(int descriptor) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  auto number = static_cast<rlim_t>(descriptor);
  return number + 1 >= limit.rlim_cur ? 0 : static_cast<std::size_t>(limit.rlim_cur - number - 1);
}

}  // namespace

std::size_t descriptors_left_after(const Socket& newest) {
  return left_after(newest.handle());
}

std::size_t descriptors_left() {
  // A Unix datagram socket needs no network; it takes the lowest free number. Probe 1000 under
  // limit 1024 gives 23 + 1 = 24.
  int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return 0;
  std::size_t after = left_after(probe);
  ::close(probe);
  return after == SIZE_MAX ? after : after + 1;  // the probe's own number is free again
}

void raise_open_file_limit() {
  rlimit limit{};
  // Only when the soft limit is below the hard one; a failing setrlimit leaves the limit as it
  // was.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void shut_down_sending(const Socket& stream) {
  ::shutdown(stream.handle(), SHUT_WR);
}

std::optional<std::size_t> unacknowledged_bytes(const Socket& stream) {
  int queued = 0;
  // A negative count is treated as unknown, not cast to a huge size_t.
  if (::ioctl(stream.handle(), SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

}  // namespace tarnwick::platform
