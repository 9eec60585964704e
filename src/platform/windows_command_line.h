#pragma once

#include <string>
#include <vector>

namespace tarnwick::platform {

// One command line for CreateProcessW from a program and its arguments, quoted so that the
// usual reading of a command line (CommandLineToArgvW, the C runtime) gives them back
// unchanged: an argument that is empty or holds a blank, tab, line feed, vertical tab or
// double quote is put in double quotes, a double quote inside is escaped with a backslash, and
// the backslashes directly before a double quote (or before the closing quote) are doubled.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace tarnwick::platform
