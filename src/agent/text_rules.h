#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// The Unicode text rules of name matching, on UTF-8 text. Ill-formed input bytes are read as
// U+FFFD.

// Full default lower-casing in the root locale, Final_Sigma included; one character may become
// several.
std::string to_lower_full(std::string_view text);

// The text without characters of the White_Space property at either end.
std::string_view trim_white_space(std::string_view text);

// The next maximal run of characters that are not White_Space at or after `pos`, advancing
// `pos` past it; an empty view when none is left.
std::string_view next_word(std::string_view text, std::size_t& pos);

}  // namespace tarnwick
