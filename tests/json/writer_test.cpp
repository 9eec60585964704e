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
