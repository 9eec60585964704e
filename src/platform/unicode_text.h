#pragma once

#include <string>
#include <string_view>

// The two Unicode rules name matching needs: ICU serves them on Linux, our own tables of the
// Unicode Character Database on Windows, where there is no ICU.
namespace tarnwick::platform {

// True for characters of the White_Space property.
bool is_white_space(char32_t c);

// Full default lower-casing of UTF-8 text in the root locale, Final_Sigma included; one
// character may become several. Ill-formed bytes are read as U+FFFD.
std::string to_lower_full(std::string_view utf8);

}  // namespace tarnwick::platform
