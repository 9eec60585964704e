#pragma once

#include "platform/unicode_tables.h"
#include "unicode/utypes.h"

// Reads the code point at s[i] into c and moves i past it; an ill-formed sequence gives a
// negative c and moves i past its maximal subpart. `length` must be the string's length.
#define U8_NEXT(s, i, length, c) \
  ((c) = ::tarnwick::platform::unicode::next_utf8((s), (i), (length)))
