#pragma once

#include "unicode/utypes.h"

// A negative length means a NUL-terminated source. Results are NUL-terminated when there is
// room; a result that exactly fills the buffer gives U_STRING_NOT_TERMINATED_WARNING, a longer
// one U_BUFFER_OVERFLOW_ERROR with the length needed in the result length.

// UTF-8 to UTF-16; every ill-formed sequence (its maximal subpart) becomes `subchar`, or is an
// error when `subchar` is negative.
UChar* u_strFromUTF8WithSub(UChar* dest, std::int32_t destCapacity, std::int32_t* pDestLength,
                            const char* src, std::int32_t srcLength, UChar32 subchar,
                            std::int32_t* pNumSubstitutions, UErrorCode* pErrorCode);

// UTF-16 to UTF-8; an unpaired surrogate is an error.
char* u_strToUTF8(char* dest, std::int32_t destCapacity, std::int32_t* pDestLength,
                  const UChar* src, std::int32_t srcLength, UErrorCode* pErrorCode);

// Full lower-casing in the root locale (any `locale` is read as the root locale), Final_Sigma
// included; gives the length of the result.
std::int32_t u_strToLower(UChar* dest, std::int32_t destCapacity, const UChar* src,
                          std::int32_t srcLength, const char* locale, UErrorCode* pErrorCode);
