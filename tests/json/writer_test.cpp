#include "json/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"a\"b\\c\nd\x01", R"("a\"b\\c\nd\u0001")"},
           {"/ é \x7f", "\"/ é \x7f\""},
           {"\b\f\r\t\x1f", R"("\b\f\r\t\u001f")"},
           // Escapes at either end and side by side, between runs copied whole.
           {"", R"("")"},
           {std::string("\0plain text\0", 12), R"("\u0000plain text\u0000")"},
           {"\"\\\n", R"("\"\\\n")"},
       }) {
    std::string out = "[";
    write_json_string(out, c.in);
    EXPECT_EQ(out, "[" + c.out);
  }
}

// Bytes are taken eight at a time while none needs an escape: an escape at any place in or
// around those steps, and a text long enough to be given its exact room.
TEST(JsonWrite, EscapesAtEveryOffsetAndInLongTexts) {
  struct Escape {
    char byte;
    std::string written;
  };
  for (const Escape& e : std::vector<Escape>{{'"', "\\\""},
                                             {'\\', "\\\\"},
                                             {'\n', "\\n"},
                                             {'\x01', "\\u0001"},
                                             {'\x1f', "\\u001f"}}) {
    for (std::size_t at = 0; at < 18; ++at) {
      const std::string before = std::string(at, 'a');
      const std::string after = "\xc3\xa9" + std::string(17 - at, 'z');
      std::string out;
      write_json_string(out, before + e.byte + after);
      EXPECT_EQ(out, '"' + before + e.written + after + '"') << "escape at " << at;
    }
  }
  const std::string plain(5000, 'x');
  std::string out = "[";
  write_json_string(out, plain + "\"" + plain + '\x02');
  EXPECT_EQ(out, "[\"" + plain + "\\\"" + plain + "\\u0002\"");
}

// The escaped form of `text`, byte by byte: what the writer must give.
std::string escaped(const std::string& text) {
  const std::string short_forms = "\"\\\b\t\n\f\r";
  const std::string letters = "\"\\btnfr";
  const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (auto at = short_forms.find(c); at != std::string::npos) {
      out += {'\\', letters[at]};
    } else if (byte < 0x20) {
      out += {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
    } else {
      out += c;
    }
  }
  return out + '"';
}

// Up to 4,096 bytes a string is given room for each byte escaped at its longest, above that
// its exact size: texts of control characters only, at and beside that limit, as a key, a
// member's value and an element, compact and pretty.
TEST(JsonWrite, ControlCharactersAtTheShortStringLimit) {
  for (std::size_t size : {4095u, 4096u, 4097u, 4104u}) {
    std::string longest(size, '\x01');  // six bytes each once escaped
    std::string mixed;
    for (std::size_t i = 0; i < size; ++i) mixed += static_cast<char>(i % 0x20);
    std::string six_each;
    for (std::size_t i = 0; i < size; ++i) six_each += "\\u0001";
    ASSERT_EQ(escaped(longest), '"' + six_each + '"');
    for (const std::string& text : {longest, mixed}) {
      const std::string e = escaped(text);
      std::string alone = "[";
      write_json_string(alone, text);
      EXPECT_EQ(alone, "[" + e) << size;
      for (bool pretty : {false, true}) {
        std::string out;
        {
          JsonWriter w(out, pretty);
          w.begin_array();
          w.begin_object();
          w.key(text);
          w.string(text);
          w.end_object();
          w.string(text);
          w.end_array();
        }
        const std::string expected = pretty
                                         ? "[\n  {\n    " + e + ": " + e + "\n  },\n  " + e + "\n]"
                                         : "[{" + e + ":" + e + "}," + e + "]";
        EXPECT_EQ(out, expected) << size << (pretty ? " pretty" : " compact");
      }
    }
  }
}

// Deep values are indented two blanks a level, however deep; the text already in the buffer
// stays before them.
TEST(JsonWrite, PrettyIndentationAtEveryDepth) {
  std::string out = "text before ";
  {
    JsonWriter w(out, true);
    for (int depth = 0; depth < 9; ++depth) w.begin_array();
    w.null();
    for (int depth = 0; depth < 9; ++depth) w.end_array();
  }
  std::string expected = "text before ";
  for (int depth = 0; depth < 9; ++depth) expected += "[\n" + std::string(2 * (depth + 1), ' ');
  expected += "null";
  for (int depth = 8; depth >= 0; --depth) expected += "\n" + std::string(2 * depth, ' ') + "]";
  EXPECT_EQ(out, expected);
}

// A short text keeps a short buffer: the room the writer works in is given in proportion.
TEST(JsonWrite, ShortTextKeepsAShortBuffer) {
  std::string out;
  {
    JsonWriter w(out, true);
    w.begin_object();
    w.key("id");
    w.string("event-1");
    w.end_object();
  }
  EXPECT_EQ(out, "{\n  \"id\": \"event-1\"\n}");
  EXPECT_LT(out.capacity(), 1024u);
}

// Empty containers stay on one line; members and elements take a line each, two blanks per
// depth; nothing follows the last bracket.
TEST(JsonWrite, CompactAndPrettyLayouts) {
  auto write = [](bool pretty) {
    std::string out;
    JsonWriter w(out, pretty);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.unsigned_integer(18446744073709551615u);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.optional_string(std::nullopt);
    w.end_array();
    w.key("t");
    w.time((TimeMs{1} << 127) + 1);
    w.key("n");
    w.optional_time(std::nullopt);
    w.key("b");
    w.boolean(true);
    w.end_object();
    return out;
  };
  EXPECT_EQ(write(false), R"({"a":[18446744073709551615,{},[],null],)"
                          R"("t":170141183460469231731687303715884105729,"n":null,"b":true})");
  EXPECT_EQ(write(true),
            "{\n"
            "  \"a\": [\n"
            "    18446744073709551615,\n"
            "    {},\n"
            "    [],\n"
            "    null\n"
            "  ],\n"
            "  \"t\": 170141183460469231731687303715884105729,\n"
            "  \"n\": null,\n"
            "  \"b\": true\n"
            "}");
}

}  // namespace
}  // namespace tarnwick
