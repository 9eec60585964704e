#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {

// The system's message for an error code (FormatMessageW), without its line break.
std::string system_message(unsigned long code);

// Where a bare program name is looked for: the system folder, the Windows folder, then the
// absolute folders of PATH ("name.exe" when the name has no extension). A name with a folder
// part is taken as it is. Neither the executable's folder nor the working folder is searched,
// so a program planted there cannot stand in for a system tool.
std::optional<std::string> resolve_program(const std::string& program);

}  // namespace tarnwick::platform
