#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text with every invalid sequence replaced by U+FFFD, one replacement per
// maximal subpart of an ill-formed sequence (the Unicode/WHATWG practice).
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace tarnwick
