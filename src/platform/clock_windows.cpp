#include <windows.h>

#include "platform/clock.h"

namespace tarnwick::platform {

TimeMs wall_clock_ms() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  // 100-ns intervals since 1601-01-01; the Unix epoch lies 116444736000000000 of them later.
  unsigned long long ticks =
      (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr unsigned long long kUnixEpoch = 116444736000000000ULL;
  if (ticks < kUnixEpoch) return 0;
  return static_cast<TimeMs>((ticks - kUnixEpoch) / 10000);
}

}  // namespace tarnwick::platform
