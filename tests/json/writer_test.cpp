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
