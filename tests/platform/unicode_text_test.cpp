// The Unicode rules of name matching: ICU on Linux, our tables on Windows. The same
// expectations hold for both.
#include <gtest/gtest.h>

#include <string>

#include "platform/unicode_text.h"

namespace tarnwick {
namespace {

TEST(UnicodeRules, FullLowerCasingWithFinalSigma) {
  struct Case {
    const char* text;
    const char* lowered;
  } cases[] = {
      {"MAIL.EXE", "mail.exe"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},                        // ΟΔΟΣ -> οδος (final)
      {"\xCE\xA3", "\xCF\x83"},                                    // lone Σ -> σ
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                    // ΣΑ -> σα
      {"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},                  // a case-ignorable "." after it
      {"\xCE\x91.\xCE\xA3", "\xCE\xB1.\xCF\x82"},                  // and before it
      {"\xCE\x91\xCE\xA3.\xCE\x92", "\xCE\xB1\xCF\x83.\xCE\xB2"},  // a cased letter follows
      {"\xCE\x91\xCE\xA3 x", "\xCE\xB1\xCF\x82 x"},                // the blank ends the word
      {"\xC4\xB0", "i\xCC\x87"},                                   // İ becomes two code points
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                // capital sharp s
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                    // Deseret, outside the BMP
      {"a\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},  // ill-formed bytes read as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(platform::to_lower_full(c.text), c.lowered) << c.text;
}

TEST(UnicodeRules, WhiteSpaceProperty) {
  for (char32_t c :
       {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x202F, 0x3000}) {
    EXPECT_TRUE(platform::is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x41, 0x200B, 0x180E, 0xFEFF, 0x1F600})
    EXPECT_FALSE(platform::is_white_space(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace tarnwick
