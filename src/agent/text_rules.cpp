#include "agent/text_rules.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace tarnwick {

namespace {

// The code point at `i` and the index after it; an ill-formed sequence reads as a negative
// value (not White_Space) covering its maximal subpart.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  auto length = static_cast<int32_t>(text.size());
  auto at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, length, c);
  i = static_cast<std::size_t>(at);
  return c;
}

bool white_at(std::string_view text, std::size_t i, std::size_t& next) {
  next = i;
  UChar32 c = next_code_point(text, next);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  // ASCII text has no context-dependent or expanding mappings: A to Z is all there is.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // Ill-formed bytes become U+FFFD so that the whole text is cased and nothing is lost.
  u_strFromUTF8WithSub(nullptr, 0, &units, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  status = U_ZERO_ERROR;
  std::vector<UChar> source(static_cast<std::size_t>(units) + 1);
  u_strFromUTF8WithSub(source.data(), units + 1, &units, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);

  std::vector<UChar> lower(source.size() + 8);
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    // The empty locale is the root locale: no Turkish or Lithuanian tailoring.
    int32_t n = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), source.data(), units,
                             "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lower.resize(static_cast<std::size_t>(n) + 1);
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    int32_t bytes = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &bytes, lower.data(), n, &status);
    out.resize(static_cast<std::size_t>(bytes));
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), bytes, &bytes, lower.data(), n, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string(text);
    return out;
  }
  return std::string(text);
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
