#pragma once

#include "unicode/utypes.h"

// True for the characters of the White_Space property.
UBool u_isUWhiteSpace(UChar32 c);
