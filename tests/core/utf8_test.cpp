#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tarnwick {
namespace {

TEST(NextCodePoint, IllFormedUtf8IsOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string bytes;
    int bad;
  } cases[] = {
      {"\xF0\x9F\x98", 1},      // a truncated four-byte sequence
      {"\xC0\x80", 2},          // an overlong lead, then a lone continuation byte
      {"\xED\xA0\x80", 3},      // an encoded surrogate
      {"\xF4\x90\x80\x80", 4},  // above U+10FFFF
      {"\xE2\x82x", 1},         // cut short by an ASCII letter, which stays
      {"ok", 0},
  };
  for (const auto& c : cases) {
    int bad = 0;
    std::string lossy;
    for (std::size_t i = 0; i < c.bytes.size();) {
      std::int32_t cp = next_code_point(c.bytes, i);
      if (cp < 0) {
        ++bad;
        append_utf8(lossy, U'\uFFFD');
      } else {
        append_utf8(lossy, static_cast<char32_t>(cp));
      }
    }
    EXPECT_EQ(bad, c.bad) << c.bytes;
    // Decoding and re-encoding agrees with the lossy decoder.
    EXPECT_EQ(lossy, decode_utf8_lossy(c.bytes)) << c.bytes;
  }
}

TEST(NextCodePoint, DecodesEachLength) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::size_t i = 0;
  for (std::int32_t expected : {0x61, 0xE9, 0x20AC, 0x1F600})
    EXPECT_EQ(next_code_point(text, i), expected);
  EXPECT_EQ(i, text.size());
}

TEST(IsValidUtf8, SeesEveryByteAmongLongAsciiRuns) {
  // Runs of ASCII are passed over eight bytes at a time: a sequence anywhere in or after one,
  // across the eight-byte steps, is still checked.
  const std::string ascii(24, 'a');
  const std::pair<std::string, bool> sequences[] = {
      {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}, {"\xFF", false},
      {"\xC3", false},    {"\xED\xA0\x80", false},    {"\x80", false},
  };
  for (const auto& [sequence, valid] : sequences) {
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
      std::string text = ascii;
      text.insert(at, sequence);
      EXPECT_EQ(is_valid_utf8(text), valid) << at;
    }
  }
  EXPECT_TRUE(is_valid_utf8(ascii));
  EXPECT_TRUE(is_valid_utf8(""));
}

}  // namespace
}  // namespace tarnwick
