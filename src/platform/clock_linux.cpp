/*
 * Reads CLOCK_REALTIME and turns seconds and nanoseconds into milliseconds, dropping the rest; a
 * failed read gives 0.
 */
#include <time.h>

#include "platform/clock.h"

namespace tarnwick::platform {

TimeMs wall_clock_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<TimeMs>(ts.tv_sec) * 1000 + static_cast<TimeMs>(ts.tv_nsec / 1000000);
}

}  // namespace tarnwick::platform
