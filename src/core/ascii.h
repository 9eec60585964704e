#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The ASCII digits "0" to "9" only: no other script's digits, no locale.
constexpr bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}

// value * 10 plus the ASCII digit `c`, unless that would exceed `max`: then false and `value`
// unchanged.
template <class Unsigned>
constexpr bool push_decimal_digit(Unsigned& value, char c, Unsigned max = ~Unsigned{0}) {
  const auto digit = static_cast<Unsigned>(c - '0');
  if (digit > max || value > (max - digit) / 10) return false;
  value = value * 10 + digit;
  return true;
}

// True for a non-empty text of ASCII digits only.
bool all_ascii_digits(std::string_view text);

// The number that a text of ASCII digits spells, leading zeros allowed; none when the text is
// empty, holds any other byte (a sign or a blank included) or spells more than `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view digits, std::uint64_t max = UINT64_MAX);

// "A" to "Z" lower-cased; every other byte, UTF-8 included, unchanged.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);

// Equal when lower-cased by ascii_lower.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace tarnwick
