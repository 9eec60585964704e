#pragma once

#include "core/time_value.h"

namespace tarnwick::platform {

// The wall clock in whole milliseconds since the Unix epoch, truncated; 0 before 1970.
TimeMs wall_clock_ms();

}  // namespace tarnwick::platform
