/*
 * Gives the Windows build the text rules from its own tables. UTF-8 is decoded to code points,
 * with U+FFFD for each negative decoder result, then lowered and re-encoded.
 */
#include <string>

#include "core/utf8.h"
#include "platform/unicode_tables.h"
#include "platform/unicode_text.h"

namespace tarnwick::platform {

bool is_white_space(char32_t c) {
  return unicode::is_white_space(c);
}

std::string to_lower_full(std::string_view utf8) {
  std::u32string text;
  text.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::int32_t c = next_code_point(utf8, i);
    text.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  std::string out;
  out.reserve(utf8.size());
  for (char32_t c : unicode::to_lower_full(text)) append_utf8(out, c);
  return out;
}

}  // namespace tarnwick::platform
