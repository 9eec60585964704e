/*
 * Waits on sockets with WSAPoll. The poller keeps its own array of poll entries, a parallel array
 * of tokens and a map from socket to array position. The wake-up is a loopback UDP socket
 * connected to itself and watched like any other entry under a reserved token. remove keeps the
 * arrays dense by moving the last entry into the gap. wait clears results, polls, drains wake
 * datagrams and reports the rest.
 */
#include <winsock2.h>

#include <climits>
#include <unordered_map>

#include "platform/socket_poller.h"

namespace tarnwick::platform {

namespace {

// WSAPoll waits on sockets only: a wake-up is a datagram that a loopback UDP socket sends to
// itself, reported under this token and never handed out.
constexpr std::uint64_t kWakeToken = UINT64_MAX;

SHORT events_of(SocketPoller::Interest interest) {
  switch (interest) {
    case SocketPoller::Interest::read:
      return POLLRDNORM;
    case SocketPoller::Interest::write:
      return POLLWRNORM;
    case SocketPoller::Interest::none:
      break;
  }
  return 0;
}

}  // namespace

// entries and tokens always have the same length, with matching positions; index maps each watched
// socket to that position.
struct SocketPoller::Inner {
  std::vector<WSAPOLLFD> entries;
  std::vector<std::uint64_t> tokens;
  std::unordered_map<SOCKET, std::size_t> index;
  Socket wake;
};

SocketPoller::SocketPoller(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
SocketPoller::~SocketPoller() = default;

std::unique_ptr<SocketPoller> SocketPoller::create() {
  auto inner = std::make_unique<Inner>();
  // Winsock counts its start-ups; this one, like the sockets' own, is never undone.
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!ready) return nullptr;
  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return nullptr;
  inner->wake = Socket(static_cast<int>(s));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // Port 0 picks a free port, and getsockname reads it back. Connecting to that address lets send
  // work without an address. Non-blocking lets the drain loop in wait stop when empty.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !set_nonblocking(inner->wake)) {
    return nullptr;
  }
  std::unique_ptr<SocketPoller> poller(new SocketPoller(std::move(inner)));
  // The wake socket is the first entry, so user tokens must never be UINT64_MAX.
  if (!poller->add(poller->inner_->wake, Interest::read, kWakeToken)) return nullptr;
  return poller;
}

bool SocketPoller::add(const Socket& socket, Interest interest, std::uint64_t token) {
  SOCKET s = static_cast<SOCKET>(socket.handle());
  // A socket already watched is refused, as epoll refuses a second add.
  if (inner_->index.count(s) != 0) return false;
  WSAPOLLFD entry{};
  entry.fd = s;
  entry.events = events_of(interest);
  inner_->entries.push_back(entry);
  inner_->tokens.push_back(token);
  inner_->index[s] = inner_->entries.size() - 1;
  return true;
}

bool SocketPoller::change(const Socket& socket, Interest interest, std::uint64_t token) {
  auto found = inner_->index.find(static_cast<SOCKET>(socket.handle()));
  if (found == inner_->index.end()) return false;
  inner_->entries[found->second].events = events_of(interest);
  inner_->tokens[found->second] = token;
  return true;
}

// Swap-remove: removing A from [A, B, C] copies C to position 0, points index[C] at 0 and pops,
// giving [C, B]. The order is not kept.
void SocketPoller::remove(const Socket& socket) {
  auto found = inner_->index.find(static_cast<SOCKET>(socket.handle()));
  if (found == inner_->index.end()) return;
  std::size_t at = found->second;
  inner_->index.erase(found);
  std::size_t last = inner_->entries.size() - 1;
  if (at != last) {
    inner_->entries[at] = inner_->entries[last];
    inner_->tokens[at] = inner_->tokens[last];
    inner_->index[inner_->entries[at].fd] = at;
  }
  inner_->entries.pop_back();
  inner_->tokens.pop_back();
}

void SocketPoller::wait(std::vector<Ready>& ready, std::chrono::milliseconds timeout) {
  ready.clear();
  // WSAPoll sets revents, so old results are cleared first.
  for (auto& entry : inner_->entries) entry.revents = 0;
  int ms = timeout.count() < 0            ? 0
           : timeout.count() > 0x7FFFFFFF ? 0x7FFFFFFF
                                          : static_cast<int>(timeout.count());
  int n = WSAPoll(inner_->entries.data(), static_cast<ULONG>(inner_->entries.size()), ms);
  // A time-out (0) or an error (negative) leaves `ready` empty.
  if (n <= 0) return;
  for (std::size_t i = 0; i < inner_->entries.size(); ++i) {
    SHORT got = inner_->entries[i].revents;
    if (got == 0) continue;
    if (inner_->tokens[i] == kWakeToken) {
      char drain[64];
      // Reads until no datagram is left, so several wakes give one wake-up.
      while (::recv(inner_->entries[i].fd, drain, sizeof drain, 0) > 0) {
      }
      continue;
    }
    // POLLNVAL, a socket that is not valid, is also reported as trouble in both directions.
    bool trouble = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    ready.push_back({inner_->tokens[i], trouble || (got & POLLRDNORM) != 0,
                     trouble || (got & POLLWRNORM) != 0});
  }
}

// One byte to itself makes the wake socket readable, which ends a pending WSAPoll.
void SocketPoller::wake() {
  ::send(static_cast<SOCKET>(inner_->wake.handle()), "w", 1, 0);
}

}  // namespace tarnwick::platform
