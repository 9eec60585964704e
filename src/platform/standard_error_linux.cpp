#include <cstdio>

#include "platform/standard_error.h"

namespace tarnwick::platform {

void make_standard_error_immediate() {
  // Unbuffered already by the C library's default; said here so that both platforms agree.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace tarnwick::platform
