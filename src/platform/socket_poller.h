#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/socket.h"

namespace tarnwick::platform {

// Waits for readiness on many sockets at once: epoll on Linux, WSAPoll on Windows. Used by one
// thread; only wake() may be called from another.
class SocketPoller {
 public:
  enum class Interest { none, read, write };
  struct Ready {
    std::uint64_t token;
    // Readable, writable, or an error or hang-up that the next read or write will tell.
    bool readable;
    bool writable;
  };

  // None when the system refuses the poller's own resources.
  static std::unique_ptr<SocketPoller> create();
  ~SocketPoller();
  SocketPoller(const SocketPoller&) = delete;
  SocketPoller& operator=(const SocketPoller&) = delete;

  // Watches the socket for `interest`, reporting it under `token`. False when the system
  // refuses (out of memory, for one); the socket is then not watched.
  bool add(const Socket& socket, Interest interest, std::uint64_t token);
  bool change(const Socket& socket, Interest interest, std::uint64_t token);
  // Call before the socket closes.
  void remove(const Socket& socket);

  // Waits until a watched socket is ready, wake() is called, or `timeout` has passed; `ready`
  // is refilled with what is ready (empty after a wake or a time-out).
  void wait(std::vector<Ready>& ready, std::chrono::milliseconds timeout);
  void wake();

  struct Inner;

 private:
  explicit SocketPoller(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> inner_;
};

}  // namespace tarnwick::platform
