// Ownership of a socket handle; closing it is the platform's.
#include "platform/socket.h"

namespace tarnwick::platform {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

int Socket::release() {
  int handle = handle_;
  handle_ = -1;
  return handle;
}

}  // namespace tarnwick::platform
