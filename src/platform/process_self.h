#pragma once

#include <cstdint>

namespace tarnwick::platform {

// The agent's own process id.
std::uint32_t own_process_id();

}  // namespace tarnwick::platform
