/*
 * Implements the reader's steps over a text held whole in memory: white space and tokens,
 * container punctuation, strings with their escapes, the literal words, numbers, whole skipped
 * values, and the first fault with its offset. Every step moves `pos_` forward and returns false
 * once `fail_at` has recorded a fault; `failed_` makes the first fault the one kept. Callers drive
 * the structure of a record with `next_in_container`, `expect_colon` and `Level`, which counts
 * open levels in `depth_` through `enter`. `skip_value` validates any depth without recursion.
 * `take_fault` turns the stored byte offset into a line and column only when asked.
 */
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "core/ascii.h"
#include "core/utf8.h"

namespace tarnwick {

namespace {

// At most 127 arrays and objects open at once: the 128th opening bracket is refused.
constexpr std::size_t kNestingLimit = 128;

// Returns -1 for any byte that is not a hex digit, which `decode_hex_escape` reports as
// InvalidEscape.
int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Power of ten of the leading digit of a lexed number, saturated; tells an overflow from an
// underflow when the conversion reports the value out of range.
long long decimal_magnitude(std::string_view number) {
  // The sign does not change the magnitude, so a leading minus is passed over.
  std::size_t i = number.empty() || number[0] != '-' ? 0 : 1;
  long long integer_digits = 0;
  long long first_nonzero = -1;  // index among all mantissa digits
  long long digit_index = 0;
  bool in_fraction = false;
  for (; i < number.size(); ++i) {
    char c = number[i];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    // A lexed number holds only digits, '.', and an exponent part, so the first other byte is the
    // 'e' or 'E'.
    if (!is_ascii_digit(c)) break;
    // The index counts fraction digits too. For "0.00123e-400": integer_digits is 1 and
    // first_nonzero is 3, giving 1 - 1 - 3 - 400 = -403.
    if (first_nonzero < 0 && c != '0') first_nonzero = digit_index;
    if (!in_fraction) ++integer_digits;
    ++digit_index;
  }
  long long exponent = 0;
  if (i < number.size()) {  // at 'e' or 'E'
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    for (; i < number.size(); ++i) {
      // Stops growing past about 1e9, so a very long exponent cannot overflow `long long`.
      if (exponent < 1000000000) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // A mantissa of only zeros gives 0, which `read_number` takes as not an overflow.
  if (first_nonzero < 0) return 0;
  // For "12.5e3": 2 - 1 - 0 + 3 = 4, as 12500 is 1.25e4.
  return integer_digits - 1 - first_nonzero + exponent;
}

// {float} of a fault message: the shortest digits that read back as the same double, with
// neither exponent nor trailing ".0" (1e3 gives "1000", -0 gives "-0").
std::string describe_float(double value) {
  char buf[64];
  // Scientific format with no precision gives the shortest digits that round-trip, such as
  // "1.5e-07" or "-0e+00"; 64 bytes is more than any double needs.
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));  // "-1.5e-07"
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // `from_chars` for an int does not accept a leading '+', so the '+' of "e+03" is skipped.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  // For "1e+03", digits "1" and whole 4 give "1000". For "1.25e+01", whole 2 gives "12.5".
  if (exponent >= 0) {
    auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out += digits.substr(0, whole);
      out += '.';
      out += digits.substr(whole);
    }
  } else {
    // For "1.5e-07", six zeros follow "0.", giving "0.00000015".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

// A text quoted for a fault message: `"` and `\` escaped, NUL, tab, CR, LF as \0 \t \r \n,
// other control bytes and 0x7F as \u{hex}.
std::string describe_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace

int JsonReader::peek_token() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    // The byte is returned as unsigned, so it can never equal kEnd (-1).
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return kEnd;
}

// The close check comes first, so "[1]" ends at ']'. After a comma, ']' is a trailing comma, as in
// "[1,]". For an object, the key's opening quote is consumed, so the caller goes on with
// `read_string_body` and then `expect_colon`.
JsonReader::Step JsonReader::next_in_container(bool first, char close) {
  const bool list = close == ']';
  int c = peek_token();
  if (c == close) return Step::Close;
  if (c == kEnd) {
    fail_past_peek(list ? JsonError::EofWhileParsingList : JsonError::EofWhileParsingObject);
    return Step::Fault;
  }
  if (!first) {
    if (c != ',') {
      fail_past_peek(list ? JsonError::ExpectedCommaOrListEnd
                          : JsonError::ExpectedCommaOrObjectEnd);
      return Step::Fault;
    }
    advance();
    c = peek_token();
    if (c == close) {
      fail_past_peek(JsonError::TrailingComma);
      return Step::Fault;
    }
    if (c == kEnd) {
      fail_past_peek(JsonError::EofWhileParsingValue);
      return Step::Fault;
    }
  }
  if (!list) {
    if (c != '"') {
      fail_past_peek(JsonError::KeyMustBeString);
      return Step::Fault;
    }
    advance();
  }
  return Step::Item;
}

bool JsonReader::expect_colon() {
  int c = peek_token();
  if (c == kEnd) return fail_past_peek(JsonError::EofWhileParsingObject);
  if (c != ':') return fail_past_peek(JsonError::ExpectedColon);
  advance();
  return true;
}

// Only the first fault is stored. The point is clamped to the text's size because `fail_past_peek`
// at the end gives `pos_ + 1`, and `take_fault` scans the text up to the point.
bool JsonReader::fail_at(std::size_t point, JsonError code, std::string found,
                         std::string expected) {
  if (!failed_) {
    failed_ = true;
    fault_.code = code;
    fault_.found = std::move(found);
    fault_.expected = std::move(expected);
    fault_point_ = point < text_.size() ? point : text_.size();
  }
  return false;
}

bool JsonReader::fail_here(JsonError code, std::string found, std::string expected) {
  return fail_at(pos_, code, std::move(found), std::move(expected));
}

// The point lies past the offending byte. For "[x" with `pos_` at 'x', the point is 2, so the
// column is 2.
bool JsonReader::fail_past_peek(JsonError code) {
  return fail_at(pos_ + 1, code, {}, {});
}

JsonFault JsonReader::take_fault() const {
  JsonFault fault = fault_;
  fault.line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < fault_point_; ++i) {
    if (text_[i] == '\n') {
      ++fault.line;
      line_start = i + 1;
    }
  }
  fault.column = fault_point_ - line_start;
  return fault;
}

bool JsonReader::enter() {
  // Since `depth_ + 1 >= 128` is refused, `depth_` tops out at 127. `Level` decrements only a
  // level that `enter` opened.
  if (depth_ + 1 >= kNestingLimit) return fail_past_peek(JsonError::RecursionLimitExceeded);
  ++depth_;
  return true;
}

bool JsonReader::check_utf8(std::size_t begin, std::size_t end) {
  // Bytes before the first one at or above 0x80 are ASCII, so only the rest of the range is
  // validated. A fault points at `pos_`, which the callers leave just past the closing quote.
  for (std::size_t i = begin; i < end; ++i) {
    if (static_cast<unsigned char>(text_[i]) >= 0x80) {
      if (!is_valid_utf8(text_.substr(i, end - i))) return fail_here(JsonError::InvalidCodePoint);
      break;
    }
  }
  return true;
}

bool JsonReader::decode_hex_escape(std::uint32_t& out) {
  // With fewer than four bytes left, the position moves to the end so the fault points there.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here(JsonError::EofWhileParsingString);
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    // Each byte is consumed before it is checked, so an InvalidEscape points just past the bad
    // digit.
    int v = hex_value(static_cast<unsigned char>(text_[pos_]));
    ++pos_;
    if (v < 0) return fail_here(JsonError::InvalidEscape);
    out = (out << 4) | static_cast<std::uint32_t>(v);
  }
  return true;
}

// After "\u": one escaped character, a surrogate pair taken as one.
bool JsonReader::read_unicode_escape(std::string& out) {
  std::uint32_t first = 0;
  if (!decode_hex_escape(first)) return false;
  // A code from DC00 to DFFF cannot open a pair and is refused.
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(JsonError::LoneLeadingSurrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return true;
  }
  for (char expected : {'\\', 'u'}) {
    int c = peek();
    if (c == kEnd) return fail_here(JsonError::EofWhileParsingString);
    advance();
    if (c != expected) return fail_here(JsonError::UnexpectedEndOfHexEscape);
  }
  std::uint32_t second = 0;
  if (!decode_hex_escape(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) {
    return fail_here(JsonError::LoneLeadingSurrogate);
  }
  // For D83D followed by DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return true;
}

bool JsonReader::pass_plain_bytes() {
  while (pos_ < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    // Bytes at or above 0x80 pass here; `check_utf8` validates them once the closing quote is
    // found.
    if (c == '"' || c == '\\' || c < 0x20) return true;
    ++pos_;
  }
  return false;
}

bool JsonReader::read_string_body(std::string& out) {
  out.clear();
  const std::size_t begin = pos_;
  // Runs of plain bytes are copied with one append each, rather than byte by byte.
  std::size_t run = pos_;  // first byte not yet copied
  for (;;) {
    if (!pass_plain_bytes()) return fail_here(JsonError::EofWhileParsingString);
    char c = text_[pos_];
    out.append(text_.substr(run, pos_ - run));
    if (c == '"') {
      ++pos_;
      // The raw range between the quotes is validated, escapes included. Escapes are ASCII, so
      // only the literal multi-byte text can fail.
      return check_utf8(begin, pos_ - 1);
    }
    if (c != '\\') {
      // The control byte is consumed so the fault points past it.
      ++pos_;
      return fail_here(JsonError::ControlCharacterInString);
    }
    ++pos_;
    int e = peek();
    if (e == kEnd) return fail_here(JsonError::EofWhileParsingString);
    ++pos_;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        if (!read_unicode_escape(out)) return false;
        break;
      default:
        return fail_here(JsonError::InvalidEscape);
    }
    run = pos_;
  }
}

bool JsonReader::skip_string_body() {
  const std::size_t begin = pos_;
  for (;;) {
    if (!pass_plain_bytes()) return fail_here(JsonError::EofWhileParsingString);
    char c = text_[pos_++];
    if (c == '"') return check_utf8(begin, pos_ - 1);
    if (c != '\\') {
      return fail_here(JsonError::ControlCharacterInString);
    }
    int e = peek();
    if (e == kEnd) return fail_here(JsonError::EofWhileParsingString);
    ++pos_;
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        std::uint32_t unused = 0;
        if (!decode_hex_escape(unused)) return false;
        break;
      }
      default:
        return fail_here(JsonError::InvalidEscape);
    }
  }
}

// End of text gives EofWhileParsingValue ("nul"); a wrong byte gives ExpectedIdent past it
// ("nulx").
bool JsonReader::read_word_rest(std::string_view rest) {
  for (char expected : rest) {
    int c = peek();
    if (c == kEnd) return fail_here(JsonError::EofWhileParsingValue);
    advance();
    if (c != static_cast<unsigned char>(expected)) return fail_here(JsonError::ExpectedIdent);
  }
  return true;
}

bool JsonReader::lex_number(NumberLexeme& out) {
  out.negative = peek() == '-';
  if (out.negative) advance();
  int c = peek();
  if (c == kEnd) return fail_here(JsonError::EofWhileParsingValue);
  advance();
  out.significand = 0;
  out.is_float = false;
  if (c == '0') {
    // A leading zero may not be followed by a digit: for "01", the fault falls past the '1'.
    if (is_ascii_digit(peek())) return fail_past_peek(JsonError::InvalidNumber);
  } else if (is_ascii_digit(c)) {
    out.significand = static_cast<std::uint64_t>(c - '0');
    while (is_ascii_digit(peek())) {
      // Once 64 bits overflow, further digits are not pushed and the number goes to `from_chars`
      // as a double.
      if (!out.is_float && !push_decimal_digit(out.significand, static_cast<char>(peek()))) {
        out.is_float = true;  // beyond 64 bits
      }
      advance();
    }
  } else {
    // The byte was consumed, so for "-x" the fault falls past 'x'.
    return fail_here(JsonError::InvalidNumber);
  }
  if (peek() == '.') {
    advance();
    out.is_float = true;
    if (!is_ascii_digit(peek())) {
      // "1." at the end is a value cut short; "1.x" is an invalid number.
      return fail_past_peek(at_end() ? JsonError::EofWhileParsingValue : JsonError::InvalidNumber);
    }
    while (is_ascii_digit(peek())) advance();
  }
  if (peek() == 'e' || peek() == 'E') {
    advance();
    out.is_float = true;
    if (peek() == '+' || peek() == '-') advance();
    int d = peek();
    if (d == kEnd) return fail_here(JsonError::EofWhileParsingValue);
    advance();
    if (!is_ascii_digit(d)) return fail_here(JsonError::InvalidNumber);
    while (is_ascii_digit(peek())) advance();
  }
  return true;
}

bool JsonReader::read_number(JsonNumber& out) {
  const std::size_t start = pos_;
  NumberLexeme lexed;
  if (!lex_number(lexed)) return false;
  if (!lexed.is_float) {
    // 2^63 is one past `int64` max, so it is kept apart from the negation below.
    constexpr std::uint64_t kSignedLimit = std::uint64_t{1} << 63;
    if (!lexed.negative) {
      out.kind = JsonNumber::Kind::Unsigned;
      out.u = lexed.significand;
    } else if (lexed.significand == 0 || lexed.significand > kSignedLimit) {
      // "-0" and integers below the signed 64-bit range count as floating point.
      out.kind = JsonNumber::Kind::Float;
      out.f = -static_cast<double>(lexed.significand);
    } else {
      out.kind = JsonNumber::Kind::Signed;
      // Negating 2^63 would overflow `int64`, so "-9223372036854775808" maps to min directly.
      // "-9223372036854775809" goes to Float above.
      out.i = lexed.significand == kSignedLimit ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(lexed.significand);
    }
    return true;
  }
  std::string_view lexeme = text_.substr(start, pos_ - start);
  double value = 0;
  // The lexeme includes its minus sign, so the sign comes out of the conversion.
  auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // The magnitude tells overflow from underflow. "1e400" (magnitude 400) is refused, while
    // "1e-400" (magnitude -400) becomes a zero carrying the lexed sign.
    if (decimal_magnitude(lexeme) > 0) return fail_here(JsonError::NumberOutOfRange);
    value = lexed.negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || std::isinf(value)) {
    // Any other conversion error or an infinite result is also out of range.
    return fail_here(JsonError::NumberOutOfRange);
  }
  out.kind = JsonNumber::Kind::Float;
  out.f = value;
  return true;
}

// A scalar is read whole first, so the fault points past it. A malformed scalar raises its lexing
// fault instead. '[' and '{' are not consumed, and the fault points at the bracket.
bool JsonReader::fail_invalid_type(std::string_view expected) {
  std::string what;
  switch (peek()) {
    case 'n':
      advance();
      if (!read_word_rest("ull")) return false;
      what = "null";
      break;
    case 't':
      advance();
      if (!read_word_rest("rue")) return false;
      what = "boolean `true`";
      break;
    case 'f':
      advance();
      if (!read_word_rest("alse")) return false;
      what = "boolean `false`";
      break;
    case '"': {
      advance();
      std::string text;
      if (!read_string_body(text)) return false;
      what = "string \"" + describe_string(text) + "\"";
      break;
    }
    case '[':
      what = "sequence";
      break;
    case '{':
      what = "map";
      break;
    default: {
      // Any other byte, or the end of the text, is not the start of a value.
      if (peek() != '-' && !is_ascii_digit(peek())) return fail_past_peek(JsonError::ExpectedValue);
      JsonNumber n;
      if (!read_number(n)) return false;
      return fail_number(JsonError::InvalidType, n, expected);
    }
  }
  return fail_here(JsonError::InvalidType, std::move(what), std::string(expected));
}

bool JsonReader::fail_number(JsonError code, const JsonNumber& number, std::string_view expected) {
  std::string what;
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned:
      what = "integer `" + std::to_string(number.u) + "`";
      break;
    case JsonNumber::Kind::Signed:
      what = "integer `" + std::to_string(number.i) + "`";
      break;
    case JsonNumber::Kind::Float:
      // "-0" lexes as Float and is described as "floating point `-0`".
      what = "floating point `" + describe_float(number.f) + "`";
      break;
  }
  return fail_here(code, std::move(what), std::string(expected));
}

bool JsonReader::skip_scalar(int c) {
  switch (c) {
    case kEnd:
      return fail_past_peek(JsonError::EofWhileParsingValue);
    case 'n':
      advance();
      return read_word_rest("ull");
    case 't':
      advance();
      return read_word_rest("rue");
    case 'f':
      advance();
      return read_word_rest("alse");
    case '"':
      advance();
      return skip_string_body();
    default:
      break;
  }
  // A number is only lexed, not range-checked, so a skipped "1e400" is accepted.
  if (c != '-' && !is_ascii_digit(c)) return fail_past_peek(JsonError::ExpectedValue);
  NumberLexeme unused;
  return lex_number(unused);
}

bool JsonReader::skip_key_and_colon(bool after_comma) {
  int c = peek_token();
  if (after_comma && c == '}') return fail_past_peek(JsonError::TrailingComma);
  if (c == kEnd) {
    return fail_past_peek(after_comma ? JsonError::EofWhileParsingValue
                                      : JsonError::EofWhileParsingObject);
  }
  if (c != '"') return fail_past_peek(JsonError::KeyMustBeString);
  advance();
  if (!skip_string_body()) return false;
  c = peek_token();
  if (c == kEnd) return fail_past_peek(JsonError::EofWhileParsingObject);
  if (c != ':') return fail_past_peek(JsonError::ExpectedColon);
  advance();
  return true;
}

// Closes the levels that the value ends until a comma leaves a value due, or until the outermost
// level closes. For "[[1]]", both ']' are popped after the 1 and true is returned.
bool JsonReader::skip_past_value_end(std::vector<char>& open) {
  while (!open.empty()) {
    const bool list = open.back() == '[';
    int c = peek_token();
    if (c == ',') {
      advance();
      if (!list) return skip_key_and_colon(true);
      // Past a list comma the next value is due but not consumed; a ']' there is a trailing comma.
      return peek_token() == ']' ? fail_past_peek(JsonError::TrailingComma) : true;
    }
    if (c == (list ? ']' : '}')) {
      advance();
      open.pop_back();
      continue;
    }
    if (c == kEnd) {
      return fail_past_peek(list ? JsonError::EofWhileParsingList
                                 : JsonError::EofWhileParsingObject);
    }
    return fail_past_peek(list ? JsonError::ExpectedCommaOrListEnd
                               : JsonError::ExpectedCommaOrObjectEnd);
  }
  return true;
}

bool JsonReader::skip_value() {
  // '[' or '{' per level opened here. Skipped values have no depth limit: the stack grows on
  // the heap, one byte per level, bounded by the text's size.
  std::vector<char> open;
  for (;;) {
    // A value is due here.
    int c = peek_token();
    if (c == '[' || c == '{') {
      advance();
      const int first = peek_token();
      if (first == kEnd) {
        return fail_past_peek(c == '[' ? JsonError::EofWhileParsingList
                                       : JsonError::EofWhileParsingObject);
      }
      if (first != (c == '[' ? ']' : '}')) {
        // A non-empty level is pushed. In an object, its first key and colon are read before the
        // value loop goes on.
        open.push_back(static_cast<char>(c));
        if (c == '{' && !skip_key_and_colon(false)) return false;
        continue;
      }
      advance();  // an empty one is a whole value
    } else if (!skip_scalar(c)) {
      return false;
    }
    if (!skip_past_value_end(open)) return false;
    // Returns once the outermost bracket closes, or at once after a lone scalar, since no level
    // was ever opened.
    if (open.empty()) return true;
  }
}

bool JsonReader::expect_end() {
  // `peek_token` skips white space, so any other byte left is reported past that byte.
  if (peek_token() != kEnd) return fail_past_peek(JsonError::TrailingCharacters);
  return true;
}

}  // namespace tarnwick
