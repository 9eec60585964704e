#pragma once

#include <string>

namespace tarnwick {

// Whole milliseconds since the Unix epoch; never narrowed to 64 bits.
using TimeMs = unsigned __int128;

// Decimal digits, no sign, no leading zeros ("0" for zero).
std::string time_to_decimal(TimeMs value);

}  // namespace tarnwick
