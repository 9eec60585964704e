/*
 * Turns a 128-bit millisecond count into decimal text, one digit at a time.
 */
#include "core/time_value.h"

#include <algorithm>

namespace tarnwick {

std::string time_to_decimal(TimeMs value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  // The digits are produced lowest first, so they are reversed.
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace tarnwick
