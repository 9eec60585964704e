#pragma once

// The few ICU C functions the agent uses, for the Windows build, which has no ICU library: own
// declarations with ICU's names, types and error codes, served by the Unicode tables in
// platform/unicode_tables.h. Only the root locale is known.

#include <cstdint>

typedef char16_t UChar;
typedef std::int32_t UChar32;
typedef std::int8_t UBool;

enum UErrorCode {
  U_STRING_NOT_TERMINATED_WARNING = -124,
  U_ZERO_ERROR = 0,
  U_ILLEGAL_ARGUMENT_ERROR = 1,
  U_INVALID_CHAR_FOUND = 10,
  U_BUFFER_OVERFLOW_ERROR = 15,
};

inline bool U_SUCCESS(UErrorCode code) {
  return code <= U_ZERO_ERROR;
}
inline bool U_FAILURE(UErrorCode code) {
  return code > U_ZERO_ERROR;
}
