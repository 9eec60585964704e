#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <set>

#include "platform/child_process_windows.h"
#include "platform/socket.h"

namespace tarnwick::platform {

namespace {

// Winsock 2 is made ready once per process, at the first socket, and stays ready.
void ensure_winsock() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)ready;
}

SOCKET raw(const Socket& s) {
  return s.valid() ? static_cast<SOCKET>(s.handle()) : INVALID_SOCKET;
}

// Socket handles are small kernel handle values; the portable Socket keeps them as int.
int to_handle(SOCKET s) {
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Not inheritable, so child processes never hold the port or a connection.
SOCKET new_stream_socket() {
  ensure_winsock();
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// A listening socket cannot be shut down on Windows and closing it under a blocked accept
// would leave the handle to be reused; listeners that were asked to stop are marked here and
// accept_connection watches for the mark.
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

void Socket::close() {
  if (handle_ >= 0) {
    {
      std::lock_guard lock(stopped_mutex());
      stopped_listeners().erase(handle_);
    }
    ::closesocket(static_cast<SOCKET>(handle_));
    handle_ = -1;
  }
}

ListenOutcome listen_loopback(std::uint16_t port, int backlog) {
  ListenOutcome outcome;
  Socket listener(to_handle(new_stream_socket()));
  if (!listener.valid()) {
    outcome.error = system_message(WSAGetLastError());
    return outcome;
  }
  // No SO_REUSEADDR: on Windows it would let another program bind the same port and take our
  // connections.
  sockaddr_in address = loopback_address(port);
  if (::bind(raw(listener), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(raw(listener), backlog) != 0) {
    outcome.error = system_message(WSAGetLastError());
    return outcome;
  }
  outcome.socket = std::move(listener);
  return outcome;
}

std::uint16_t local_port(const Socket& listener) {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(raw(listener), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

std::optional<Socket> accept_connection(const Socket& listener) {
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
    return Socket(to_handle(s));
  }
}

void shut_down_listener(const Socket& listener) {
  if (!listener.valid()) return;
  std::lock_guard lock(stopped_mutex());
  stopped_listeners().insert(listener.handle());
}

ReadOutcome read_some(const Socket& stream, char* buffer, std::size_t capacity,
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
      // A peer that reset the connection after sending has closed it, as far as we care.
      return {ReadStatus::failed};
    }
    if (n == 0) return {ReadStatus::closed};
    return {ReadStatus::data, static_cast<std::size_t>(n)};
  }
}

bool write_all(const Socket& stream, std::string_view bytes) {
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

bool set_nonblocking(const Socket& socket) {
  u_long on = 1;
  return ::ioctlsocket(raw(socket), FIONBIO, &on) == 0;
}

AcceptOutcome accept_nonblocking(const Socket& listener) {
  for (;;) {
    SOCKET s = ::accept(raw(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
      Socket accepted(to_handle(s));
      if (!set_nonblocking(accepted)) continue;  // dropped; the next one may be waiting
      return {IoStatus::done, std::move(accepted)};
    }
    switch (WSAGetLastError()) {
      case WSAEINTR:
      case WSAECONNRESET:  // the peer gave up while queued
        continue;
      case WSAEWOULDBLOCK:
        return {IoStatus::would_block, Socket()};
      default:
        return {IoStatus::failed, Socket()};
    }
  }
}

IoOutcome receive_some(const Socket& stream, char* buffer, std::size_t capacity) {
  int chunk = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
  for (;;) {
    int n = ::recv(raw(stream), buffer, chunk, 0);
    if (n > 0) return {IoStatus::done, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::closed};
    int code = WSAGetLastError();
    if (code == WSAEINTR) continue;
    return {code == WSAEWOULDBLOCK ? IoStatus::would_block : IoStatus::failed};
  }
}

IoOutcome send_some(const Socket& stream, std::string_view bytes) {
  int chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<int>(bytes.size());
  for (;;) {
    int n = ::send(raw(stream), bytes.data(), chunk, 0);
    if (n >= 0) return {IoStatus::done, static_cast<std::size_t>(n)};
    int code = WSAGetLastError();
    if (code == WSAEINTR) continue;
    return {code == WSAEWOULDBLOCK ? IoStatus::would_block : IoStatus::failed};
  }
}

void raise_open_file_limit() {
  // Sockets are kernel handles here, with no per-process limit to raise.
}

std::optional<Socket> connect_loopback(std::uint16_t port) {
  Socket stream(to_handle(new_stream_socket()));
  if (!stream.valid()) return std::nullopt;
  sockaddr_in address = loopback_address(port);
  if (::connect(raw(stream), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  return stream;
}

void shut_down_sending(const Socket& stream) {
  ::shutdown(raw(stream), SD_SEND);
}

}  // namespace tarnwick::platform
