/*
 * Checks parse_json_document and json_pointer. The JSONTestSuite files decide what must parse and
 * what must fail. Handwritten texts then pin member order and duplicate handling, number value and
 * source text, fault texts with their line and column, the 127-level nesting bound, and pointer
 * lookups into a parsed tree.
 */
#include "json/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Binary mode, so the suite's files reach the parser byte for byte, invalid UTF-8 and carriage
// returns included.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every y_ file parses, every n_ file fails, every i_ file gives an answer.
TEST(JsonDocument, ConformanceSuite) {
  const std::filesystem::path dir =
      std::filesystem::path(TARNWICK_TESTDATA_DIR) / "JSONTestSuite" / "test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::size_t checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    const bool parsed = parse_json_document(read_bytes(entry.path())).ok();
    if (name.starts_with("y_")) {
      EXPECT_TRUE(parsed) << name;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(parsed) << name;
    }
    ++checked;
  }
  // Guards against a testdata directory that exists but is nearly empty; i_ files count toward
  // this total too.
  EXPECT_GT(checked, 300u);
}

TEST(JsonDocument, MembersInByteOrderLastRepeatWins) {
  auto doc = parse_json_document(R"({"b":1,"\u00e9":2,"a":3,"B":4,"a":{"x":[true,null]},"":5})");
  ASSERT_TRUE(doc) << doc.error().text();
  const JsonValue& root = doc.value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : root.members) keys.push_back(key);
  // Keys come back sorted by byte value, and the later "a" replaces the earlier one, so six
  // members yield five keys. The empty key sorts first, "B" (0x42) precedes "a" (0x61), and é's
  // UTF-8 lead byte 0xC3 puts it last.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "b", "\xC3\xA9"}));
  const JsonValue* a = root.find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->is_object());
  EXPECT_EQ(root.find("c"), nullptr);
  EXPECT_EQ(root.find("b")->number, 1);
  // A number keeps both its parsed value and its source text.
  EXPECT_EQ(root.find("b")->text, "1");
}

TEST(JsonDocument, ScalarsAndNumbers) {
  auto doc = parse_json_document(R"( [ -0, 1E+2, 12.5e-1, 18446744073709551616, "a\nb", false ] )");
  ASSERT_TRUE(doc) << doc.error().text();
  const auto& items = doc.value().items;
  ASSERT_EQ(items.size(), 6u);
  // The sign of negative zero survives, 1E+2 keeps its written form beside the value 100, and
  // 2^64, one past the largest u64, still parses as an exact double.
  EXPECT_TRUE(std::signbit(items[0].number));
  EXPECT_EQ(items[1].number, 100);
  EXPECT_EQ(items[1].text, "1E+2");
  EXPECT_EQ(items[2].number, 1.25);
  EXPECT_EQ(items[3].number, 18446744073709551616.0);
  EXPECT_EQ(items[4].text, "a\nb");
  EXPECT_EQ(items[5].kind, JsonValue::Kind::Bool);
  EXPECT_FALSE(items[5].boolean);
}

TEST(JsonDocument, Faults) {
  struct Case {
    std::string text;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] 2", "trailing characters at line 1 column 5"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"[\"\\uD800\"]", "unexpected end of hex escape at line 1 column 9"},
      {"1e999", "number out of range at line 1 column 5"},
      {"{\"a\"}", "expected `:` at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto doc = parse_json_document(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().text(), c.fault) << c.text;
  }
}

TEST(JsonDocument, AtMost127NestedLevels) {
  auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  EXPECT_TRUE(parse_json_document(nested(127)));
  for (std::size_t levels : {128u, 129u}) {
    auto deeper = parse_json_document(nested(levels));
    ASSERT_FALSE(deeper) << levels;
    // Both 128 and 129 levels fail at column 128, the bracket that opens level 128, so the fault
    // comes on entry to that level.
    EXPECT_EQ(deeper.error().text(), "recursion limit exceeded at line 1 column 128") << levels;
  }
  auto objects = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 1; i < levels; ++i) text += R"({"a":)";
    return text + "{}" + std::string(levels - 1, '}');
  };
  EXPECT_TRUE(parse_json_document(objects(127)));
  auto deeper_objects = parse_json_document(objects(128));
  ASSERT_FALSE(deeper_objects);
  // objects(128) starts with 127 copies of the five-byte {"a": prefix, 635 bytes in all, so the {
  // that opens level 128 sits at column 636.
  EXPECT_EQ(deeper_objects.error().text(), "recursion limit exceeded at line 1 column 636");
  EXPECT_FALSE(parse_json_document(std::string(1000000, '[')));
  std::string million;
  for (int i = 0; i < 1000000; ++i) million += "{\"a\":";
  EXPECT_FALSE(parse_json_document(million));
}

TEST(JsonPointer, WalksObjectsAndArrays) {
  auto doc = parse_json_document(
      R"({"extensions":{"settings":{"id":1}},"a/b":[10,{"m~n":"x"}],"":{"":7},"01":0})");
  ASSERT_TRUE(doc);
  const JsonValue& root = doc.value();
  struct Case {
    std::string pointer;
    std::string number_text;  // empty when nothing is there
  };
  // Tokens follow JSON Pointer: ~1 stands for / and ~0 for ~, and any other ~ form matches
  // nothing. A non-empty pointer must start with /. "01" matches an object key as written but is
  // no array index, and "-" or an index past the end finds nothing.
  const std::vector<Case> cases = {
      {"/extensions/settings/id", "1"},
      {"/a~1b/0", "10"},
      {"/01", "0"},
      {"//", "7"},
      {"/a~1b/01", ""},
      {"/a~1b/2", ""},
      {"/a~1b/-", ""},
      {"/extensions/missing", ""},
      {"/extensions/settings/id/deeper", ""},
      {"/a~2b", ""},
      {"/a~", ""},
      {"extensions", ""},
  };
  for (const auto& c : cases) {
    const JsonValue* at = json_pointer(root, c.pointer);
    if (c.number_text.empty()) {
      EXPECT_EQ(at, nullptr) << c.pointer;
    } else {
      ASSERT_NE(at, nullptr) << c.pointer;
      EXPECT_EQ(at->text, c.number_text) << c.pointer;
    }
  }
  EXPECT_EQ(json_pointer(root, ""), &root);
  const JsonValue* tilde = json_pointer(root, "/a~1b/1/m~0n");
  ASSERT_NE(tilde, nullptr);
  EXPECT_EQ(tilde->text, "x");
  EXPECT_TRUE(json_pointer(root, "/extensions/settings")->is_object());
}

}  // namespace
}  // namespace tarnwick
