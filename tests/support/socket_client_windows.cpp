#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <set>

#include "support/socket_client.h"

namespace tarnwick::testing {

namespace {

SOCKET raw(const platform::Socket& s) {
  return s.valid() ? static_cast<SOCKET>(s.handle()) : INVALID_SOCKET;
}

// A listening socket cannot be shut down on Windows and closing it under a blocked accept
// would leave the handle to be reused; listeners that were asked to stop are marked here and
// accept_connection watches for the mark (for the rest of the test program).
std::mutex& stopped_mutex() {
  static std::mutex m;
  return m;
}
std::set<int>& stopped_listeners() {
  static std::set<int> s;
  return s;
}
bool is_stopped(int handle) {
  std::lock_guard lock(stopped_mutex());
  return stopped_listeners().count(handle) != 0;
}

// Waits until the socket is readable, at most `ms` milliseconds: 1 ready, 0 not yet, -1 error.
int wait_readable(SOCKET s, int ms) {
  WSAPOLLFD entry{};
  entry.fd = s;
  entry.events = POLLRDNORM;
  int ready = WSAPoll(&entry, 1, ms);
  if (ready == SOCKET_ERROR) return -1;
  return ready > 0 ? 1 : 0;
}

}  // namespace

std::optional<platform::Socket> connect_loopback(std::uint16_t port, int receive_buffer) {
  // A listener first makes the system's socket layer ready, which the platform layer does.
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)ready;
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::nullopt;
  platform::Socket stream(static_cast<int>(s));
  if (receive_buffer > 0) {
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                 sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(raw(stream), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  return stream;
}

std::optional<platform::Socket> accept_connection(const platform::Socket& listener) {
  for (;;) {
    if (is_stopped(listener.handle())) return std::nullopt;
    int ready = wait_readable(raw(listener), 100);
    if (ready < 0) return std::nullopt;
    if (ready == 0) continue;
    SOCKET s = ::accept(raw(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return std::nullopt;
    }
    // Accepted sockets take the listener's attributes; said again in case a system does not.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return platform::Socket(static_cast<int>(s));
  }
}

void shut_down_listener(const platform::Socket& listener) {
  if (!listener.valid()) return;
  std::lock_guard lock(stopped_mutex());
  stopped_listeners().insert(listener.handle());
}

ReadOutcome read_some(const platform::Socket& stream, char* buffer, std::size_t capacity,
                      std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {ReadStatus::timed_out};
    int ready =
        wait_readable(raw(stream), static_cast<int>(std::min<long long>(left.count(), 0x7FFFFFFF)));
    if (ready < 0) return {ReadStatus::failed};
    if (ready == 0) continue;  // the deadline check above ends the wait
    int chunk = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
    int n = ::recv(raw(stream), buffer, chunk, 0);
    if (n == SOCKET_ERROR) {
      int code = WSAGetLastError();
      if (code == WSAEINTR || code == WSAEWOULDBLOCK) continue;
      return {ReadStatus::failed};
    }
    if (n == 0) return {ReadStatus::closed};
    return {ReadStatus::data, static_cast<std::size_t>(n)};
  }
}

bool write_all(const platform::Socket& stream, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    int chunk = left > 0x40000000 ? 0x40000000 : static_cast<int>(left);
    int n = ::send(raw(stream), p, chunk, 0);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tarnwick::testing
