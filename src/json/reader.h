#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/fault.h"

namespace tarnwick {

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
  // The byte at the position, or kEnd.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd; }
  void advance() { ++pos_; }
  // Skips blanks, tabs, line feeds and carriage returns, then peeks.
  int peek_token();

  // Raises a fault whose point is the position, or just past the byte at the position;
  // `found` and `expected` fill the blanks of the codes that have them.
  bool fail_here(JsonError code, std::string found = {}, std::string expected = {});
  bool fail_past_peek(JsonError code);
  // The first fault raised, with its line and column.
  JsonFault take_fault() const;

  // Between the elements of an array (close ']') or the members of an object (close '}'),
  // white space skipped: Close at the closing bracket, not consumed; otherwise Item, after the
  // "," that every element but the first needs and, in an object, after the key's opening quote.
  enum class Step { Item, Close, Fault };
  Step next_in_container(bool first, char close);
  // After an object's key: white space and the ":".
  bool expect_colon();

  // One array or object level of a record or a document, open for as long as it lives; not
  // open, with "recursion limit exceeded" past the bracket at the position, when it would be
  // the 128th level open. Does not consume the bracket.
  class Level {
   public:
    explicit Level(JsonReader& reader) : reader_(reader), open_(reader.enter()) {}
    ~Level() {
      if (open_) --reader_.depth_;
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    bool open() const { return open_; }

   private:
    JsonReader& reader_;
    bool open_;
  };

  // After the opening quote: the decoded text up to and past the closing quote.
  bool read_string_body(std::string& out);
  // After the first letter of null, true or false: the remaining letters.
  bool read_word_rest(std::string_view rest);
  // At a "-" or a digit: one JSON number.
  bool read_number(JsonNumber& out);

  // At a value of the wrong kind (white space skipped): InvalidType with the value's
  // description, after reading the value when it is a scalar; the lexing fault otherwise.
  bool fail_invalid_type(std::string_view expected);
  // Raises `code` here with the number's description ("integer `5`", "floating point `1.5`").
  bool fail_number(JsonError code, const JsonNumber& number, std::string_view expected);

  // One well-formed value of any kind and any depth, validated and forgotten, without
  // recursion and without a depth limit.
  bool skip_value();

  // Only white space may follow; "trailing characters" otherwise.
  bool expect_end();

 private:
  bool enter();
  bool at_end() const { return pos_ >= text_.size(); }
  // The pieces of skip_value. At a value's first byte other than a bracket: the scalar.
  bool skip_scalar(int c);
  // Where an object's key is due: the key and its colon. `after_comma`: a "}" there is a
  // trailing comma, the end of the text a value cut short.
  bool skip_key_and_colon(bool after_comma);
  // After a value inside the levels in `open` ('[' or '{' each): closes the levels it ends and
  // passes the comma (and in an object the key) before the next value, if one is due.
  bool skip_past_value_end(std::vector<char>& open);
  // Inside a string: past the bytes that stand for themselves, to the next quote, backslash
  // or control byte; false at the end of the text.
  bool pass_plain_bytes();
  // After the opening quote: a well-formed string, not kept (escaped surrogates unchecked).
  bool skip_string_body();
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

  bool fail_at(std::size_t point, JsonError code, std::string found, std::string expected);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool failed_ = false;
  JsonFault fault_;  // line and column worked out by take_fault
  std::size_t fault_point_ = 0;
};

}  // namespace tarnwick
