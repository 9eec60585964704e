/*
 * Unbuffers standard error and switches it to binary mode so bytes pass unchanged.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/standard_error.h"

namespace tarnwick::platform {

void make_standard_error_immediate() {
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace tarnwick::platform
