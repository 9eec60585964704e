/*
 * Gives the process its own id and makes it ignore SIGHUP, so closing its terminal no longer ends
 * it.
 */
#include <signal.h>
#include <unistd.h>

#include "platform/process_self.h"

namespace tarnwick::platform {

std::uint32_t own_process_id() {
  return static_cast<std::uint32_t>(getpid());
}

void keep_running_after_hang_up() {
  ::signal(SIGHUP, SIG_IGN);
}

}  // namespace tarnwick::platform
