/*
 * Locale-free ASCII helpers: digit checks, bounded decimal parsing, lower-casing and
 * case-insensitive comparison.
 */
#include "core/ascii.h"

#include <algorithm>

namespace tarnwick {

bool all_ascii_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_digit(c); });
}

std::optional<std::uint64_t> parse_decimal(std::string_view digits, std::uint64_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    // push_decimal_digit refuses a digit that would exceed max, so "18446744073709551616" fails
    // instead of wrapping.
    if (!push_decimal_digit(value, c, max)) return std::nullopt;
  }
  return value;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Texts of unequal length fail before any byte is compared.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace tarnwick
