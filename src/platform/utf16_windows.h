#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {

// UTF-8 to the UTF-16 that the system's wide functions take. Encoded surrogates (what
// `narrow` makes of an unpaired one) come back as that surrogate, so any name the system gives
// survives the round trip; other ill-formed bytes become U+FFFD.
std::wstring widen(std::string_view text);

// The system's UTF-16 to UTF-8. An unpaired surrogate is kept as its three-byte encoding, which
// is not valid UTF-8, so a caller that needs valid Unicode can tell.
std::string narrow(std::wstring_view text);

}  // namespace tarnwick::platform
