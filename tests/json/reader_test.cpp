/*
 * Drives JsonReader's lower-level steps directly. peek_token and advance position the reader,
 * read_string_body decodes a string, fail_invalid_type and take_fault build fault texts, and
 * skip_value with expect_end passes over a whole text. Each helper reduces a run to one string,
 * empty on success.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

struct TextCase {
  std::string text;
  std::string fault;  // the fault's text form; empty when the text must be read
};

// One string at the start of the text: "" when it reads, the fault's text otherwise.
std::string string_outcome(const std::string& text, std::string* decoded = nullptr) {
  JsonReader r(text);
  std::string out;
  if (r.peek_token() != '"') return "not a string";
  // Steps past the opening quote that peek_token only looked at; read_string_body starts after it.
  r.advance();
  if (!r.read_string_body(out)) return r.take_fault().text();
  if (decoded) *decoded = out;
  return "";
}

// The fault of a value of the wrong kind where a u32 is expected.
std::string u32_type_fault(const std::string& text) {
  JsonReader r(text);
  // The peek puts the reader on the value, whose content and end column the fault then describes.
  r.peek_token();
  r.fail_invalid_type("u32");
  return r.take_fault().text();
}

// One skipped value and the end of the text: "" when both read, the fault's text otherwise.
std::string skip_outcome(const std::string& text) {
  JsonReader r(text);
  // expect_end runs only after a successful skip, and either failure leaves a fault to take.
  if (!r.skip_value() || !r.expect_end()) return r.take_fault().text();
  return "";
}

TEST(JsonReaderString, EscapesAndTheirFaults) {
  const std::vector<TextCase> cases = {
      {R"("a\qb")", "invalid escape at line 1 column 4"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u00"})", "invalid escape at line 1 column 6"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("ab\)", "EOF while parsing a string at line 1 column 4"},
      {R"("\u00)", "EOF while parsing a string at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(string_outcome(c.text), c.fault) << c.text;
  std::string decoded;
  // The pair D83D DE00 becomes one four-byte UTF-8 sequence, uppercase hex digits are accepted,
  // and a raw é passes through unchanged.
  ASSERT_EQ(string_outcome(R"("\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00 \u00E9é")", &decoded), "");
  EXPECT_EQ(decoded, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80 \xC3\xA9\xC3\xA9");
}

TEST(JsonReaderString, DescriptionEscapesControlCharacters) {
  EXPECT_EQ(u32_type_fault(R"("a\"\\\u0000\t\r\n\u0001\b\u007fé")"),
            "invalid type: string \"a\\\"\\\\\\0\\t\\r\\n\\u{1}\\u{8}\\u{7f}é\", expected u32 "
            "at line 1 column 35");
  EXPECT_EQ(u32_type_fault(R"("\u001f\u0010")"),
            "invalid type: string \"\\u{1f}\\u{10}\", expected u32 at line 1 column 14");
}

TEST(JsonReaderNumber, FloatingPointDescriptions) {
  struct Case {
    std::string number;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"12.5", "12.5"},
      {"1e3", "1000"},
      {"1E+5", "100000"},
      {"-0", "-0"},
      {"-0.0", "-0"},
      {"18446744073709551616", "18446744073709552000"},
      {"1.5e-7", "0.00000015"},
      {"1e-999", "0"},
      {"-9223372036854775809", "-9223372036854776000"},
      {"0.1", "0.1"},
      {"123456789.25e2", "12345678925"},
  };
  for (const auto& c : cases) {
    // Each text is one line, so the fault's column equals the number's length. Values appear
    // without an exponent in their shortest digits: 2^64 shows as 18446744073709552000, and 1e-999
    // underflows to 0 instead of failing.
    EXPECT_EQ(u32_type_fault(c.number), "invalid type: floating point `" + c.shown +
                                            "`, expected u32 at line 1 column " +
                                            std::to_string(c.number.size()))
        << c.number;
  }
}

std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "null" + std::string(levels, '}');
}

TEST(JsonReaderSkip, NoDepthLimit) {
  // Skipping has no depth bound, unlike parsing, which stops at 127 levels.
  for (std::size_t levels : {127u, 128u, 129u, 200u, 5000u, 100000u}) {
    EXPECT_EQ(skip_outcome(nested_arrays(levels)), "") << levels;
    EXPECT_EQ(skip_outcome(nested_objects(levels)), "") << levels;
  }
  // Mixed levels close in the order they opened.
  EXPECT_EQ(skip_outcome(R"({"x":[{"a":[{"b":[]}]}],"y":[[{}],{"c":[[]]}]})"), "");
}

TEST(JsonReaderSkip, DeepValuesStillReportTheirFaults) {
  const std::string open(5000, '[');
  const std::string close(5000, ']');
  const std::vector<TextCase> cases = {
      {open, "EOF while parsing a list at line 1 column 5000"},
      {open + "1," + close, "trailing comma at line 1 column 5003"},
      {open + "1" + close.substr(1) + "}", "expected `,` or `]` at line 1 column 10001"},
      {open + "tru" + close, "expected ident at line 1 column 5004"},
      {open + "{\"a\":1,}" + close, "trailing comma at line 1 column 5008"},
      {open + "\"a\tb\"" + close,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5003"},
      {std::string(1000000, '['), "EOF while parsing a list at line 1 column 1000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(skip_outcome(c.text), c.fault) << c.text.size();
}

}  // namespace
}  // namespace tarnwick
