// The tables that serve Windows give what ICU gives, for every code point.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <string>

#include "platform/unicode_tables.h"

namespace tarnwick {
namespace {

// Walks every code point from U+0000 to U+10FFFF and stops after 20 mismatches, so a broken table
// does not flood the log with a million failures.
TEST(UnicodeTables, MatchIcuForEveryCodePoint) {
  namespace uni = platform::unicode;
  int mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 20; ++c) {
    auto cp = static_cast<char32_t>(c);
    bool ok = uni::is_white_space(cp) == static_cast<bool>(u_isUWhiteSpace(c)) &&
              uni::is_cased(cp) == static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASED)) &&
              uni::is_case_ignorable(cp) ==
                  static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE));
    // Lower-casing is compared only when the three properties already agree. U+03A3 is left out
    // because its lowering depends on its neighbours, which the Final_Sigma test covers.
    // Surrogates are left out because they cannot be encoded alone in UTF-16.
    if (ok && c != 0x03A3 && (c < 0xD800 || c > 0xDFFF)) {
      UChar source[2];
      int32_t n = 0;
      // A code point above U+FFFF becomes two units, so n ends as 1 or 2 and two slots are enough.
      U16_APPEND_UNSAFE(source, n, c);
      UChar out[8];
      UErrorCode status = U_ZERO_ERROR;
      // The empty locale asks ICU for the root casing rules, with no language tailoring, which is
      // what to_lower_full is compared with.
      int32_t m = u_strToLower(out, 8, source, n, "", &status);
      std::u32string icu;
      // U16_NEXT steps i by one or two units, turning ICU's UTF-16 result back into code points so
      // it can be compared with to_lower_full's UTF-32 output.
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
    // Surrogate code points are skipped because they cannot stand alone in the UTF-16 text given
    // to ICU.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // Only cased or case-ignorable characters can change the Final_Sigma decision, so only they
    // are tried next to the sigma.
    if (!u_hasBinaryProperty(c, UCHAR_CASED) && !u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)) {
      continue;
    }
    // Three placements: c between a cased letter and the sigma, c after the sigma, and c before a
    // sigma followed by a cased "b". For example, with c = '.', "AΣ." should keep the final form.
    for (std::u32string text : {std::u32string{U'A', char32_t(c), U'\u03A3'},
                                std::u32string{U'A', U'\u03A3', char32_t(c)},
                                std::u32string{char32_t(c), U'\u03A3', U'b'}}) {
      std::u16string utf16;
      for (char32_t d : text) {
        UChar units[2];
        int32_t n = 0;
        // Each code point becomes one or two UTF-16 units, so three code points fit in at most six
        // units.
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

}  // namespace
}  // namespace tarnwick
