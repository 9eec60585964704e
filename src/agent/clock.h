#pragma once

#include <functional>
#include <string>

#include "core/time_value.h"

namespace tarnwick {

// The present; each call reads the wall clock anew.
TimeMs now_ms();
std::string now_ms_string();

// Where a part reads the present from: the wall clock, or a stand-in that a test controls.
using Clock = std::function<TimeMs()>;

// The wall clock as a Clock, the default of every part that takes one.
Clock system_clock();

}  // namespace tarnwick
