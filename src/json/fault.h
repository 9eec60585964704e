#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// What a reader found wrong. Each code has one text (fault.cpp); the codes from
// InvalidType on have blanks that the fault's `found` and `expected` fill.
enum class JsonError : std::uint8_t {
  EofWhileParsingValue,
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  ExpectedColon,
  ExpectedCommaOrListEnd,
  ExpectedCommaOrObjectEnd,
  ExpectedValue,
  ExpectedIdent,
  KeyMustBeString,
  TrailingComma,
  TrailingCharacters,
  InvalidNumber,
  NumberOutOfRange,
  InvalidEscape,
  InvalidCodePoint,
  ControlCharacterInString,
  LoneLeadingSurrogate,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
  InvalidType,     // found: the value's description; expected: what the reader wanted
  InvalidValue,    // found: the value's description; expected: the type it is outside of
  InvalidLength,   // found: the number of elements; expected: the record and its length
  DuplicateField,  // found: the key
  MissingField,    // found: the key
};

// One reading fault: its code and where it arose (line from 1, column in bytes).
struct JsonFault {
  JsonError code = JsonError::EofWhileParsingValue;
  std::string found;
  std::string expected;
  std::size_t line = 1;
  std::size_t column = 0;

  // The code's text with its blanks filled.
  std::string message() const;
  // "{message} at line {line} column {column}"
  std::string text() const;
  bool operator==(const JsonFault&) const = default;
};

}  // namespace tarnwick
