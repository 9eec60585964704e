/*
 * Waits on sockets with epoll, using an eventfd registered under a reserved token as the wake-up.
 * add, change and remove map straight onto epoll_ctl, with the caller's token carried in the event
 * data. wait turns epoll's flags into readable and writable, takes in wake-ups without reporting
 * them, and grows its event batch when it comes back full.
 */
#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>

#include "platform/socket_poller.h"

namespace tarnwick::platform {

namespace {

// The token of the wake-up descriptor; the poller's users count theirs from 0 upwards.
constexpr std::uint64_t kWakeToken = UINT64_MAX;

// A read interest includes EPOLLRDHUP so a peer's half-close wakes the reader. `none` registers no
// events, but epoll still reports EPOLLERR and EPOLLHUP.
std::uint32_t events_of(SocketPoller::Interest interest) {
  switch (interest) {
    case SocketPoller::Interest::read:
      return EPOLLIN | EPOLLRDHUP;
    case SocketPoller::Interest::write:
      return EPOLLOUT;
    case SocketPoller::Interest::none:
      break;
  }
  return 0;
}

}  // namespace

// The destructor closes whichever descriptors were opened, so create can return nullptr at any
// step.
struct SocketPoller::Inner {
  int epoll = -1;
  int wake = -1;
  // Grows by doubling in wait, 256 to 4096, then stays there.
  std::vector<epoll_event> events = std::vector<epoll_event>(256);
  ~Inner() {
    if (wake >= 0) ::close(wake);
    if (epoll >= 0) ::close(epoll);
  }
};

SocketPoller::SocketPoller(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
SocketPoller::~SocketPoller() = default;

std::unique_ptr<SocketPoller> SocketPoller::create() {
  auto inner = std::make_unique<Inner>();
  inner->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  // Non-blocking so the drain read in wait cannot block. The counter adds up writes, and one read
  // clears it, so many wakes give one event.
  inner->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (inner->epoll < 0 || inner->wake < 0) return nullptr;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeToken;
  if (::epoll_ctl(inner->epoll, EPOLL_CTL_ADD, inner->wake, &event) != 0) return nullptr;
  return std::unique_ptr<SocketPoller>(new SocketPoller(std::move(inner)));
}

// Level-triggered (no EPOLLET): a socket keeps being reported until it is drained.
bool SocketPoller::add(const Socket& socket, Interest interest, std::uint64_t token) {
  epoll_event event{};
  event.events = events_of(interest);
  event.data.u64 = token;
  return ::epoll_ctl(inner_->epoll, EPOLL_CTL_ADD, socket.handle(), &event) == 0;
}

// EPOLL_CTL_MOD fails for a socket that was never added.
bool SocketPoller::change(const Socket& socket, Interest interest, std::uint64_t token) {
  epoll_event event{};
  event.events = events_of(interest);
  event.data.u64 = token;
  return ::epoll_ctl(inner_->epoll, EPOLL_CTL_MOD, socket.handle(), &event) == 0;
}

void SocketPoller::remove(const Socket& socket) {
  // Closing the descriptor would drop it too; said here so that the two platforms behave alike.
  ::epoll_ctl(inner_->epoll, EPOLL_CTL_DEL, socket.handle(), nullptr);
}

// A negative timeout becomes 0, a poll that does not wait, rather than epoll's -1, which waits
// forever. An error such as EINTR gives n = -1 and leaves `ready` empty.
void SocketPoller::wait(std::vector<Ready>& ready, std::chrono::milliseconds timeout) {
  ready.clear();
  int ms = timeout.count() < 0         ? 0
           : timeout.count() > INT_MAX ? INT_MAX
                                       : static_cast<int>(timeout.count());
  auto& events = inner_->events;
  int n = ::epoll_wait(inner_->epoll, events.data(), static_cast<int>(events.size()), ms);
  for (int i = 0; i < n; ++i) {
    const epoll_event& e = events[static_cast<std::size_t>(i)];
    if (e.data.u64 == kWakeToken) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t got = ::read(inner_->wake, &count, sizeof count);
      continue;
    }
    // An error or hang-up marks both directions, so whichever call the caller makes next reports
    // it.
    bool trouble = (e.events & (EPOLLERR | EPOLLHUP)) != 0;
    ready.push_back({e.data.u64, trouble || (e.events & (EPOLLIN | EPOLLRDHUP)) != 0,
                     trouble || (e.events & EPOLLOUT) != 0});
  }
  // A full batch suggests more are waiting; the next wait takes more at once.
  if (n == static_cast<int>(events.size()) && events.size() < 4096)
    events.resize(events.size() * 2);
}

// Makes the eventfd readable, which ends a blocked epoll_wait.
void SocketPoller::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t put = ::write(inner_->wake, &one, sizeof one);
}

}  // namespace tarnwick::platform
