/*
 * Gives platform wall-clock milliseconds, as a number, a decimal string or a Clock.
 */
#include "agent/clock.h"

#include "platform/clock.h"

namespace tarnwick {

TimeMs now_ms() {
  return platform::wall_clock_ms();
}

std::string now_ms_string() {
  return time_to_decimal(now_ms());
}

Clock system_clock() {
  return now_ms;
}

}  // namespace tarnwick
