#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode rules that name matching needs, from tables of the Unicode Character Database.
// They serve the Windows build, which has no ICU; the Linux build checks them against ICU.
namespace tarnwick::platform::unicode {

bool is_white_space(char32_t c);
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

// The simple (one to one) lower-case mapping; the code point itself when it has none.
char32_t simple_lower(char32_t c);

// Full default lower-casing in the root locale: the unconditional special mappings (one code
// point may become several) and the Final_Sigma rule for U+03A3.
std::u32string to_lower_full(std::u32string_view text);

}  // namespace tarnwick::platform::unicode
