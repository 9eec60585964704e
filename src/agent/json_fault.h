#pragma once

#include <cstddef>
#include <string>

namespace tarnwick {

// One reading fault: the reader's message and where it arose (line from 1, column in bytes).
struct JsonFault {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;

  // "{message} at line {line} column {column}"
  std::string text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  bool operator==(const JsonFault&) const = default;
};

}  // namespace tarnwick
