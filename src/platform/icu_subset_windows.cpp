// The ICU functions of platform/icu_subset/unicode/*.h on top of the Unicode tables.
#include <cstring>
#include <string>

#include "platform/icu_subset/unicode/uchar.h"
#include "platform/icu_subset/unicode/ustring.h"
#include "platform/unicode_tables.h"
#include "platform/utf16_windows.h"

namespace {

namespace uni = tarnwick::platform::unicode;

// A negative length means the string ends at its first zero unit, counted here: "ab" with -1 gives
// 2.
template <class Unit>
std::int32_t length_of(const Unit* s, std::int32_t length) {
  if (length >= 0) return length;
  std::int32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// True means the caller returns at once: there is no error slot, an earlier call already set an
// error, the source is null, the capacity is negative, or the buffer is null while room is
// claimed. A null buffer with capacity 0 passes, so a call can learn the length alone.
bool bad_arguments(const void* dest, std::int32_t capacity, const void* src, UErrorCode* error) {
  if (error == nullptr) return true;
  if (U_FAILURE(*error)) return true;
  if (src == nullptr || capacity < 0 || (dest == nullptr && capacity > 0)) {
    *error = U_ILLEGAL_ARGUMENT_ERROR;
    return true;
  }
  return false;
}

// Copies what fits and reports termination or overflow the way ICU does.
template <class Unit>
void deliver(const std::basic_string<Unit>& result, Unit* dest, std::int32_t capacity,
             UErrorCode* error) {
  auto length = static_cast<std::int32_t>(result.size());
  // Copies only when everything fits. A longer result leaves the buffer untouched, and an empty
  // result skips memcpy, which also keeps a null buffer out of it.
  if (length <= capacity && length > 0) {
    std::memcpy(dest, result.data(), result.size() * sizeof(Unit));
  }
  // With capacity 4, a 3-unit result gets a terminating 0 and clears an earlier warning, 4 units
  // fill the buffer unterminated and warn, and 5 units overflow.
  if (length < capacity) {
    dest[length] = 0;
    if (*error == U_STRING_NOT_TERMINATED_WARNING) *error = U_ZERO_ERROR;
  } else if (length == capacity) {
    *error = U_STRING_NOT_TERMINATED_WARNING;
  } else {
    *error = U_BUFFER_OVERFLOW_ERROR;
  }
}

// U+1F600 minus 0x10000 is 0xF600, which gives the pair 0xD83D and 0xDE00.
void append_utf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

// Code points of UTF-16 text; an unpaired surrogate stands for itself.
std::u32string decode_utf16(const UChar* s, std::int32_t length) {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(length));
  for (std::int32_t i = 0; i < length; ++i) {
    char32_t c = s[i];
    // Only a high surrogate followed by a low one is joined: 0xD83D 0xDE00 gives U+1F600, while a
    // lone half is passed on for the caller to judge.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

UBool u_isUWhiteSpace(UChar32 c) {
  // Negative values, such as the ill-formed marks of next_utf8, are never white space.
  return c >= 0 && uni::is_white_space(static_cast<char32_t>(c)) ? 1 : 0;
}

UChar* u_strFromUTF8WithSub(UChar* dest, std::int32_t destCapacity, std::int32_t* pDestLength,
                            const char* src, std::int32_t srcLength, UChar32 subchar,
                            std::int32_t* pNumSubstitutions, UErrorCode* pErrorCode) {
  if (bad_arguments(dest, destCapacity, src, pErrorCode)) return dest;
  // A negative subchar is allowed and turns ill-formed input into an error. A surrogate or a value
  // past U+10FFFF is refused, since it is no code point that can be written.
  if (subchar > 0x10FFFF || (subchar >= 0xD800 && subchar <= 0xDFFF)) {
    *pErrorCode = U_ILLEGAL_ARGUMENT_ERROR;
    return dest;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(src);
  std::int32_t length = length_of(bytes, srcLength);
  std::u16string out;
  std::int32_t substitutions = 0;
  for (std::int32_t i = 0; i < length;) {
    std::int32_t c = uni::next_utf8(bytes, i, length);
    if (c < 0) {
      // With no substitute, the first ill-formed sequence fails the whole call, and nothing is
      // counted or delivered.
      if (subchar < 0) {
        *pErrorCode = U_INVALID_CHAR_FOUND;
        return dest;
      }
      c = subchar;
      ++substitutions;
    }
    append_utf16(out, static_cast<char32_t>(c));
  }
  // The length is set before delivery, so on overflow the caller still learns the size it needs.
  if (pNumSubstitutions != nullptr) *pNumSubstitutions = substitutions;
  if (pDestLength != nullptr) *pDestLength = static_cast<std::int32_t>(out.size());
  deliver(out, dest, destCapacity, pErrorCode);
  return dest;
}

char* u_strToUTF8(char* dest, std::int32_t destCapacity, std::int32_t* pDestLength,
                  const UChar* src, std::int32_t srcLength, UErrorCode* pErrorCode) {
  if (bad_arguments(dest, destCapacity, src, pErrorCode)) return dest;
  std::string out;
  for (char32_t c : decode_utf16(src, length_of(src, srcLength))) {
    // A lone surrogate left by decode_utf16 fails the whole call.
    if (c >= 0xD800 && c <= 0xDFFF) {
      *pErrorCode = U_INVALID_CHAR_FOUND;
      return dest;
    }
    tarnwick::platform::append_utf8(out, c);
  }
  if (pDestLength != nullptr) *pDestLength = static_cast<std::int32_t>(out.size());
  deliver(out, dest, destCapacity, pErrorCode);
  return dest;
}

std::int32_t u_strToLower(UChar* dest, std::int32_t destCapacity, const UChar* src,
                          std::int32_t srcLength, const char* /*locale*/, UErrorCode* pErrorCode) {
  // On a bad argument the result length is 0, and only the error code tells this from an empty
  // result.
  if (bad_arguments(dest, destCapacity, src, pErrorCode)) return 0;
  std::u16string out;
  for (char32_t c : uni::to_lower_full(decode_utf16(src, length_of(src, srcLength)))) {
    append_utf16(out, c);
  }
  deliver(out, dest, destCapacity, pErrorCode);
  // The full length is returned even on overflow. Full lower-casing can change the count, so the
  // result may be longer than the source.
  return static_cast<std::int32_t>(out.size());
}
