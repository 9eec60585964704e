// The Unicode rules of name matching through the ICU functions the agent calls: ICU itself on
// Linux, the table-driven stand-in on Windows. The same expectations hold for both; on Linux
// the tables are also compared with ICU code point by code point.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "platform/unicode_tables.h"

namespace tarnwick {
namespace {

std::u16string from_utf8(const std::string& text, int32_t* substitutions = nullptr) {
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> out(text.size() * 2 + 4);
  int32_t length = 0;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, substitutions, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  return std::u16string(out.data(), static_cast<std::size_t>(length));
}

std::string to_utf8(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(text.size() * 3 + 4, '\0');
  int32_t length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
              static_cast<int32_t>(text.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string lower(const std::string& text) {
  std::u16string source = from_utf8(text);
  std::vector<UChar> out(source.size() * 3 + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(out.data(), static_cast<int32_t>(out.size()), source.data(),
                           static_cast<int32_t>(source.size()), "", &status);
  EXPECT_TRUE(U_SUCCESS(status));
  return to_utf8(std::u16string(out.data(), static_cast<std::size_t>(n)));
}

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
  for (const auto& c : cases) EXPECT_EQ(lower(c.text), c.lowered) << c.text;
}

TEST(UnicodeRules, IllFormedUtf8IsOneReplacementPerMaximalSubpart) {
  struct Case {
    const char* bytes;
    std::size_t size;
    int32_t substitutions;
  } cases[] = {
      {"\xF0\x9F\x98", 3, 1},      // a truncated four-byte sequence
      {"\xC0\x80", 2, 2},          // an overlong lead, then a lone continuation byte
      {"\xED\xA0\x80", 3, 3},      // an encoded surrogate
      {"\xF4\x90\x80\x80", 4, 4},  // above U+10FFFF
      {"\xE2\x82x", 3, 1},         // cut short by an ASCII letter, which stays
      {"ok", 2, 0},
  };
  for (const auto& c : cases) {
    int32_t substitutions = -1;
    std::u16string text = from_utf8(std::string(c.bytes, c.size), &substitutions);
    EXPECT_EQ(substitutions, c.substitutions) << c.size;
    // U8_NEXT steps over the same pieces, each a negative value.
    const auto* s = reinterpret_cast<const uint8_t*>(c.bytes);
    int32_t i = 0;
    int32_t negatives = 0;
    int32_t length = static_cast<int32_t>(c.size);
    while (i < length) {
      UChar32 cp = 0;
      U8_NEXT(s, i, length, cp);
      if (cp < 0) ++negatives;
    }
    EXPECT_EQ(negatives, c.substitutions) << c.size;
  }
}

TEST(UnicodeRules, BufferSizesAreReportedTheIcuWay) {
  const std::string text = "abc";
  int32_t needed = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(nullptr, 0, &needed, text.data(), 3, 0xFFFD, nullptr, &status);
  EXPECT_EQ(status, U_BUFFER_OVERFLOW_ERROR);
  EXPECT_EQ(needed, 3);
  UChar exact[3];
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(exact, 3, &needed, text.data(), 3, 0xFFFD, nullptr, &status);
  EXPECT_EQ(status, U_STRING_NOT_TERMINATED_WARNING);
  const UChar dotted[] = {0x130};
  status = U_ZERO_ERROR;
  EXPECT_EQ(u_strToLower(nullptr, 0, dotted, 1, "", &status), 2);
  EXPECT_EQ(status, U_BUFFER_OVERFLOW_ERROR);
}

TEST(UnicodeRules, WhiteSpaceProperty) {
  for (UChar32 c :
       {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x202F, 0x3000}) {
    EXPECT_TRUE(u_isUWhiteSpace(c)) << c;
  }
  for (UChar32 c : {0x41, 0x200B, 0x180E, 0xFEFF, 0x1F600}) EXPECT_FALSE(u_isUWhiteSpace(c)) << c;
}

#ifndef _WIN32
// The tables that stand in for ICU on Windows give what ICU gives, for every code point.
TEST(UnicodeTables, MatchIcuForEveryCodePoint) {
  namespace uni = platform::unicode;
  int mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 20; ++c) {
    auto cp = static_cast<char32_t>(c);
    bool ok = uni::is_white_space(cp) == static_cast<bool>(u_isUWhiteSpace(c)) &&
              uni::is_cased(cp) == static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASED)) &&
              uni::is_case_ignorable(cp) ==
                  static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE));
    if (ok && c != 0x03A3 && (c < 0xD800 || c > 0xDFFF)) {
      UChar source[2];
      int32_t n = 0;
      U16_APPEND_UNSAFE(source, n, c);
      UChar out[8];
      UErrorCode status = U_ZERO_ERROR;
      int32_t m = u_strToLower(out, 8, source, n, "", &status);
      std::u32string icu;
      for (int32_t i = 0; i < m;) {
        UChar32 d;
        U16_NEXT(out, i, m, d);
        icu.push_back(static_cast<char32_t>(d));
      }
      ok = uni::to_lower_full(std::u32string(1, cp)) == icu;
    }
    if (!ok) {
      ++mismatches;
      ADD_FAILURE() << "U+" << std::hex << c;
    }
  }
}

// Final_Sigma next to every cased or case-ignorable character, both sides.
TEST(UnicodeTables, FinalSigmaMatchesIcuInEveryContext) {
  namespace uni = platform::unicode;
  int mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 20; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (!u_hasBinaryProperty(c, UCHAR_CASED) && !u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)) {
      continue;
    }
    for (std::u32string text : {std::u32string{U'A', char32_t(c), U'\u03A3'},
                                std::u32string{U'A', U'\u03A3', char32_t(c)},
                                std::u32string{char32_t(c), U'\u03A3', U'b'}}) {
      std::u16string utf16;
      for (char32_t d : text) {
        UChar units[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(units, n, static_cast<UChar32>(d));
        utf16.append(units, static_cast<std::size_t>(n));
      }
      UChar out[16];
      UErrorCode status = U_ZERO_ERROR;
      int32_t m =
          u_strToLower(out, 16, utf16.data(), static_cast<int32_t>(utf16.size()), "", &status);
      std::u32string icu;
      for (int32_t i = 0; i < m;) {
        UChar32 d;
        U16_NEXT(out, i, m, d);
        icu.push_back(static_cast<char32_t>(d));
      }
      if (uni::to_lower_full(text) != icu) {
        ++mismatches;
        ADD_FAILURE() << "context with U+" << std::hex << c;
      }
    }
  }
}
#endif

}  // namespace
}  // namespace tarnwick
