#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text with every invalid sequence replaced by U+FFFD, one replacement per
// maximal subpart of an ill-formed sequence (the Unicode/WHATWG practice).
std::string decode_utf8_lossy(std::string_view bytes);

// The code point at `i`, moving `i` past it. An ill-formed sequence gives -1 and moves `i` past
// its maximal subpart, so that each one stands for one replacement character.
std::int32_t next_code_point(std::string_view text, std::size_t& i);

// Appends the code point's UTF-8 bytes; surrogates get their three-byte form.
void append_utf8(std::string& out, char32_t c);

}  // namespace tarnwick
