#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "platform/socket_poller.h"

namespace tarnwick::platform {

namespace {

// WSAPoll cannot be woken from another thread; a wait is cut into slices this long, after each
// of which a wake-up request is noticed.
constexpr std::chrono::milliseconds kWakeSlice{50};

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

struct SocketPoller::Inner {
  std::vector<WSAPOLLFD> entries;
  std::vector<std::uint64_t> tokens;
  std::unordered_map<SOCKET, std::size_t> index;
  std::atomic<bool> woken{false};
};

SocketPoller::SocketPoller(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
SocketPoller::~SocketPoller() = default;

std::unique_ptr<SocketPoller> SocketPoller::create() {
  return std::unique_ptr<SocketPoller>(new SocketPoller(std::make_unique<Inner>()));
}

bool SocketPoller::add(const Socket& socket, Interest interest, std::uint64_t token) {
  SOCKET s = static_cast<SOCKET>(socket.handle());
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
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (inner_->woken.exchange(false)) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    int slice = static_cast<int>(std::min(left, kWakeSlice).count());
    // Entries asking for nothing are skipped by the system, yet WSAPoll refuses a set in which
    // no entry asks for anything; a plain sleep stands in then.
    bool any = std::any_of(inner_->entries.begin(), inner_->entries.end(),
                           [](const WSAPOLLFD& e) { return e.events != 0; });
    if (!any) {
      Sleep(static_cast<DWORD>(slice));
      continue;
    }
    for (auto& entry : inner_->entries) entry.revents = 0;
    int n = WSAPoll(inner_->entries.data(), static_cast<ULONG>(inner_->entries.size()), slice);
    if (n == SOCKET_ERROR) {
      Sleep(static_cast<DWORD>(slice));
      continue;
    }
    if (n == 0) continue;
    for (std::size_t i = 0; i < inner_->entries.size(); ++i) {
      SHORT got = inner_->entries[i].revents;
      if (got == 0) continue;
      bool trouble = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
      ready.push_back({inner_->tokens[i], trouble || (got & POLLRDNORM) != 0,
                       trouble || (got & POLLWRNORM) != 0});
    }
    return;
  }
}

void SocketPoller::wake() {
  inner_->woken.store(true);
}

}  // namespace tarnwick::platform
