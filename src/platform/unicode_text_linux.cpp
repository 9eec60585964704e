/*
 * Serves the text rules through ICU: white space by its property query, and lower-casing by
 * converting UTF-8 to UTF-16, lowering that in the root locale and converting back. Any ICU
 * failure returns the input unchanged rather than a part of it.
 */
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "platform/unicode_text.h"

namespace tarnwick::platform {

bool is_white_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string to_lower_full(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // Ill-formed bytes become U+FFFD so that the whole text is cased and nothing is lost.
  u_strFromUTF8WithSub(nullptr, 0, &units, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &status);
  // The first call only measures; with no buffer, overflow is the expected answer.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(utf8);
  status = U_ZERO_ERROR;
  std::vector<UChar> source(static_cast<std::size_t>(units) + 1);
  u_strFromUTF8WithSub(source.data(), units + 1, &units, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(utf8);

  // Eight spare units allow for a few one-to-many mappings; a longer result is measured by the
  // first attempt and fits the second.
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
    if (U_FAILURE(status)) return std::string(utf8);
    std::string out;
    int32_t bytes = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &bytes, lower.data(), n, &status);
    out.resize(static_cast<std::size_t>(bytes));
    status = U_ZERO_ERROR;
    // The buffer is exactly the measured size and has no room for a terminator, so that warning is
    // expected.
    u_strToUTF8(out.data(), bytes, &bytes, lower.data(), n, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string(utf8);
    return out;
  }
  return std::string(utf8);
}

}  // namespace tarnwick::platform
