#pragma once

#include <cstdint>

namespace tarnwick::platform {

// The agent's own process id.
std::uint32_t own_process_id();

// Makes the process outlive the terminal it was started from: the hang-up that closing the
// terminal sends no longer ends it (an interrupt and a termination request still do). Nothing
// where the system sends no such signal.
void keep_running_after_hang_up();

}  // namespace tarnwick::platform
