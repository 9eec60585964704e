/*
 * Maps each JsonError code to its message pattern and formats a fault's message and position.
 * kTexts is indexed directly by the code's numeric value. A compile-time check requires the table
 * to list every code once, in code order, so a new code needs its row at the matching position.
 * message fills the {found} and {expected} placeholders from the fault, and text appends the line
 * and column.
 */
#include "json/fault.h"

#include <array>
#include <utility>

namespace tarnwick {

namespace {

constexpr std::array<std::pair<JsonError, std::string_view>, 25> kTexts{{
    {JsonError::EofWhileParsingValue, "EOF while parsing a value"},
    {JsonError::EofWhileParsingList, "EOF while parsing a list"},
    {JsonError::EofWhileParsingObject, "EOF while parsing an object"},
    {JsonError::EofWhileParsingString, "EOF while parsing a string"},
    {JsonError::ExpectedColon, "expected `:`"},
    {JsonError::ExpectedCommaOrListEnd, "expected `,` or `]`"},
    {JsonError::ExpectedCommaOrObjectEnd, "expected `,` or `}`"},
    {JsonError::ExpectedValue, "expected value"},
    {JsonError::ExpectedIdent, "expected ident"},
    {JsonError::KeyMustBeString, "key must be a string"},
    {JsonError::TrailingComma, "trailing comma"},
    {JsonError::TrailingCharacters, "trailing characters"},
    {JsonError::InvalidNumber, "invalid number"},
    {JsonError::NumberOutOfRange, "number out of range"},
    {JsonError::InvalidEscape, "invalid escape"},
    {JsonError::InvalidCodePoint, "invalid unicode code point"},
    {JsonError::ControlCharacterInString,
     "control character (\\u0000-\\u001F) found while parsing a string"},
    {JsonError::LoneLeadingSurrogate, "lone leading surrogate in hex escape"},
    {JsonError::UnexpectedEndOfHexEscape, "unexpected end of hex escape"},
    {JsonError::RecursionLimitExceeded, "recursion limit exceeded"},
    {JsonError::InvalidType, "invalid type: {found}, expected {expected}"},
    {JsonError::InvalidValue, "invalid value: {found}, expected {expected}"},
    {JsonError::InvalidLength, "invalid length {found}, expected {expected}"},
    {JsonError::DuplicateField, "duplicate field `{found}`"},
    {JsonError::MissingField, "missing field `{found}`"},
}};

constexpr bool in_code_order() {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    // Position i must hold code i, so a row placed out of order fails the build.
    if (static_cast<std::size_t>(kTexts[i].first) != i) return false;
  }
  // MissingField's value plus one must equal the row count, so the table ends exactly at
  // MissingField.
  return static_cast<std::size_t>(JsonError::MissingField) + 1 == kTexts.size();
}
static_assert(in_code_order(), "one text per code, in the order of the codes");

}  // namespace

std::string JsonFault::message() const {
  constexpr std::string_view kFound = "{found}";
  constexpr std::string_view kExpected = "{expected}";
  // The code's value is used directly as the index, which relies on the ordering that the
  // static_assert enforces.
  std::string_view pattern = kTexts[static_cast<std::size_t>(code)].second;
  std::string out;
  // The pattern is scanned byte by byte, and each placeholder is replaced where it starts. For
  // example, "missing field `{found}`" with found "id" gives "missing field `id`". Other text,
  // including stray braces, is copied unchanged.
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i).starts_with(kFound)) {
      out += found;
      i += kFound.size();
    } else if (pattern.substr(i).starts_with(kExpected)) {
      out += expected;
      i += kExpected.size();
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

std::string JsonFault::text() const {
  return message() + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace tarnwick
