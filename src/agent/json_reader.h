#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/json_fault.h"

namespace tarnwick {

// Arrays and objects open at once, records and skipped values alike.
inline constexpr std::size_t kJsonNestingLimit = 128;

// A JSON number as lexed: an integer that fits 64 bits keeps its exact value, everything else
// (fraction, exponent, "-0", integers beyond 64 bits) is a double.
struct JsonNumber {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// One pass over a text held whole in memory. Every reading step returns false once a fault
// is raised; the first fault is kept and later ones are ignored. Line and column are worked
// out only when the fault is taken.
class JsonReader {
 public:
  static constexpr int kEnd = -1;

  explicit JsonReader(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  // The byte at the position, or kEnd.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd; }
  void advance() { ++pos_; }
  // Skips blanks, tabs, line feeds and carriage returns, then peeks.
  int peek_token();

  // Raises a fault whose point is the position, or just past the byte at the position.
  bool fail_here(std::string message);
  bool fail_past_peek(std::string message);
  bool failed() const { return fault_.has_value(); }
  JsonFault take_fault() const;

  // Between the elements of an array (close ']') or the members of an object (close '}'),
  // white space skipped: Close at the closing bracket, not consumed; otherwise Item, after the
  // "," that every element but the first needs and, in an object, after the key's opening quote.
  enum class Step { Item, Close, Fault };
  Step next_in_container(bool first, char close);
  // After an object's key: white space and the ":".
  bool expect_colon();

  // Opens one array or object level; false with "recursion limit exceeded" past the
  // bracket at the position when that would go beyond the limit. Does not consume it.
  bool enter();
  void leave() { --depth_; }

  // After the opening quote: the decoded text up to and past the closing quote.
  bool read_string_body(std::string& out);
  // After the opening quote: a well-formed string, not kept (escaped surrogates unchecked).
  bool skip_string_body();
  // After the first letter of null, true or false: the remaining letters.
  bool read_word_rest(std::string_view rest);
  // At a "-" or a digit: one JSON number.
  bool read_number(JsonNumber& out);

  // At a value of the wrong kind (white space skipped): "invalid type: {what}, expected
  // {expected}", after reading the value when it is a scalar; the lexing fault otherwise.
  bool fail_invalid_type(std::string_view expected);

  // One well-formed value of any kind and depth, validated and forgotten, without recursion.
  bool skip_value();

  // Only white space may follow; "trailing characters" otherwise.
  bool expect_end();

 private:
  bool decode_hex_escape(std::uint32_t& out);
  bool read_unicode_escape(std::string& out);
  bool check_utf8(std::size_t begin, std::size_t end);
  struct NumberLexeme {
    bool negative = false;
    std::uint64_t significand = 0;  // exact while !is_float
    bool is_float = false;          // fraction, exponent, or beyond 64 bits
  };
  // One number by the JSON grammar; its range is not examined.
  bool lex_number(NumberLexeme& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::optional<std::string> fault_;
  std::size_t fault_point_ = 0;
};

// {float} of a fault message: the shortest digits that read back as the same double, with
// neither exponent nor trailing ".0" (1e3 gives "1000", -0 gives "-0").
std::string describe_float(double value);

// A text quoted for a fault message: `"` and `\` escaped, NUL, tab, CR, LF as \0 \t \r \n,
// other control bytes and 0x7F as \u{hex}.
std::string describe_string(std::string_view text);

// The position of a byte offset: line from 1, column in bytes since the last line feed.
JsonFault fault_at_offset(std::string_view text, std::string message, std::size_t point);

}  // namespace tarnwick
