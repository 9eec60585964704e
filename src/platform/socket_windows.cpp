#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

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

}  // namespace

void Socket::close() {
  if (handle_ >= 0) {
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

std::size_t descriptors_left_after(const Socket&) {
  return SIZE_MAX;  // sockets are kernel handles, with no per-process limit
}

std::size_t descriptors_left() {
  return SIZE_MAX;
}

void raise_open_file_limit() {
  // Sockets are kernel handles here, with no per-process limit to raise.
}

void shut_down_sending(const Socket& stream) {
  ::shutdown(raw(stream), SD_SEND);
}

std::optional<std::size_t> unacknowledged_bytes(const Socket&) {
  // Winsock tells the bytes in flight (SIO_TCP_INFO) but not those still waiting in the send
  // buffer, and wine not even those; so it cannot be told here.
  return std::nullopt;
}

}  // namespace tarnwick::platform
