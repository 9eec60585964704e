/*
 * Table-driven checks of the ASCII helpers. parse_decimal must accept only non-empty runs of ASCII
 * digits whose value fits the given maximum, and all_ascii_digits is compared against a
 * std::string reference. push_decimal_digit must refuse a digit that would overflow a 128-bit
 * value, and must then leave the value untouched. The case helpers may change only A to Z.
 */
#include "core/ascii.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick {
namespace {

TEST(ParseDecimal, DigitsOnlyWithinTheLimit) {
  struct Case {
    std::string text;
    std::uint64_t max;
    std::optional<std::uint64_t> expected;
  };
  // Leading zeros are accepted and the limit is inclusive: "5" with max 5 parses while "7" does
  // not, and both one past UINT64_MAX and a far longer run give nullopt.
  const Case cases[] = {
      {"42", UINT64_MAX, 42},
      {"0042", UINT64_MAX, 42},
      {"0", UINT64_MAX, 0},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"99999999999999999999999", UINT64_MAX, std::nullopt},
      {"4294967295", UINT32_MAX, 4294967295u},
      {"4294967296", UINT32_MAX, std::nullopt},
      {"7", 5, std::nullopt},  // a single digit above a small limit
      {"5", 5, 5},
      {"", UINT64_MAX, std::nullopt},
      {"+42", UINT64_MAX, std::nullopt},
      {"-5", UINT64_MAX, std::nullopt},
      {" 1", UINT64_MAX, std::nullopt},
      {"12a", UINT64_MAX, std::nullopt},
      {"1 2", UINT64_MAX, std::nullopt},
      {"\xD9\xA3", UINT64_MAX, std::nullopt},  // an Arabic-Indic digit is not an ASCII digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_decimal(c.text, c.max), c.expected) << c.text << " max " << c.max;
    // The reference is true only for a non-empty string made of the ten ASCII digits, so "" and
    // the two-byte non-ASCII digit both give false.
    EXPECT_EQ(all_ascii_digits(c.text),
              !c.text.empty() && c.text.find_first_not_of("0123456789") == std::string::npos)
        << c.text;
  }
}

TEST(PushDecimalDigit, StopsAtTheTypesEndInOneHundredTwentyEightBits) {
  using U128 = unsigned __int128;
  const U128 max = ~U128{0};
  // max / 10 is the decimal form of 2^128 - 1 less its last digit, so appending '5' reaches max
  // exactly, while '6' would overflow and must leave the value as it was.
  U128 value = max / 10;
  EXPECT_TRUE(push_decimal_digit(value, '5'));  // 2^128 - 1 ends in 5
  EXPECT_EQ(value, max);
  EXPECT_FALSE(push_decimal_digit(value, '0'));
  EXPECT_EQ(value, max);
  U128 almost = max / 10;
  EXPECT_FALSE(push_decimal_digit(almost, '6'));
  EXPECT_EQ(almost, max / 10);
}

TEST(AsciiCase, OnlyAToZChange) {
  EXPECT_EQ(ascii_lower("Content-LENGTH@[`{"), "content-length@[`{");
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // "ÉTé": É stays
  EXPECT_TRUE(equals_ignoring_ascii_case("LocalHost", "localhost"));
  EXPECT_FALSE(equals_ignoring_ascii_case("localhost", "localhos"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));  // equal if lowering just set bit 0x20
}

}  // namespace
}  // namespace tarnwick
