#include "agent/text_rules.h"

#include "core/ascii.h"
#include "core/utf8.h"
#include "platform/unicode_text.h"

namespace tarnwick {

namespace {

// An ill-formed sequence reads as U+FFFD, which is not White_Space.
bool white_at(std::string_view text, std::size_t i, std::size_t& next) {
  next = i;
  std::int32_t c = next_code_point(text, next);
  return c >= 0 && platform::is_white_space(static_cast<char32_t>(c));
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  // ASCII text has no context-dependent or expanding mappings: A to Z is all there is.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return platform::to_lower_full(text);
  return ascii_lower(text);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t next = 0;
  while (begin < text.size() && white_at(text, begin, next)) begin = next;
  // Walk forward once, remembering where the last non-white character ended.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size(); i = next) {
    if (!white_at(text, i, next)) end = next;
  }
  return text.substr(begin, end - begin);
}

std::string_view next_word(std::string_view text, std::size_t& pos) {
  std::size_t next = pos;
  while (pos < text.size() && white_at(text, pos, next)) pos = next;
  std::size_t begin = pos;
  while (pos < text.size() && !white_at(text, pos, next)) pos = next;
  return text.substr(begin, pos - begin);
}

}  // namespace tarnwick
