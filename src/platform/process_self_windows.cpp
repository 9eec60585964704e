#include <windows.h>

#include "platform/process_self.h"

namespace tarnwick::platform {

std::uint32_t own_process_id() {
  return static_cast<std::uint32_t>(GetCurrentProcessId());
}

void keep_running_after_hang_up() {
  // No hang-up signal here.
}

}  // namespace tarnwick::platform
