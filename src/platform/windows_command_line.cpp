/*
 * Joins program and arguments into one command line, quoting an argument only when it needs it.
 */
#include "platform/windows_command_line.h"

namespace tarnwick::platform {

namespace {

void append_argument(std::string& line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes matter only before a quote: n of them become 2n plus one that escapes the
      // quote, so a\"b is written "a\\\"b".
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, '\\');
  line.push_back('"');
}

}  // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  append_argument(line, program);
  for (const auto& arg : args) {
    line.push_back(' ');
    append_argument(line, arg);
  }
  return line;
}

}  // namespace tarnwick::platform
