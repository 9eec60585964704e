/*
 * Table-driven checks of split_object and answer_delta. The members helper flattens split_object's
 * result into "key=value" strings, the key as its quoted token and the value as its raw text, so
 * expectations are written literally. The split cases cover whitespace, nesting, strings holding
 * brackets and escapes, and malformed or repeated-key input that must give none. The delta cases
 * require both texts to be objects with the same keys in the same order, and compare values by
 * their spelling.
 */
#include "window/answer_delta.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::window {
namespace {

// None stays none, so a failed split is told apart from "{}", which gives an empty list.
std::optional<std::vector<std::string>> members(std::string_view text) {
  auto split = split_object(text);
  if (!split) return std::nullopt;
  std::vector<std::string> out;
  // Key and value are joined with "=" as written, quotes included: {"a":1} gives "\"a\"=1".
  for (const auto& m : *split) out.push_back(std::string(m.key) + "=" + std::string(m.value));
  return out;
}

TEST(SplitObject, GivesEachMembersKeyTokenAndValueText) {
  using List = std::vector<std::string>;
  struct Case {
    std::string text;
    std::optional<List> expected;
  };
  const Case cases[] = {
      {"{}", List{}},
      {" { } ", List{}},
      {R"({"a":1,"b":"x","c":null})", List{R"("a"=1)", R"("b"="x")", R"("c"=null)"}},
      {" {\n \"a\" : [1, {\"x\": \"]}\"}] ,\t\"b\":{\"c\":[]} } ",
       List{R"("a"=[1, {"x": "]}"}])", R"("b"={"c":[]})"}},
      {R"({"s":"a\"b\\","t":-1.5e3})", List{R"("s"="a\"b\\")", R"("t"=-1.5e3)"}},
      {R"({"deep":[[[{"a":[{}]}]]],"z":true})", List{R"("deep"=[[[{"a":[{}]}]]])", R"("z"=true)"}},
      // Not one well-formed object.
      {"", std::nullopt},
      {"[1,2]", std::nullopt},
      {"null", std::nullopt},
      {R"({"a":1,})", std::nullopt},
      {R"({"a":1}{})", std::nullopt},
      {R"({"a":1 "b":2})", std::nullopt},
      {R"({"a":[1,2})", std::nullopt},
      {R"({"a":{"b":1]})", std::nullopt},
      {R"({"a":"unterminated})", std::nullopt},
      {R"({"a":})", std::nullopt},
      {R"({a:1})", std::nullopt},
      {"{\"a\":\"line\nbreak\"}", std::nullopt},
      // A key twice, or spelt with an escape (which may name another key).
      {R"({"a":1,"a":2})", std::nullopt},
      {R"({"a":1,"\u0061":2})", std::nullopt},
  };
  // The text is streamed into each failure so the failing case can be found in the table.
  for (const auto& c : cases) EXPECT_EQ(members(c.text), c.expected) << c.text;
}

TEST(AnswerDelta, HoldsTheChangedMembersAndEveryKeyInOrder) {
  struct Case {
    std::string before;
    std::string now;
    // First is the text of the changed-members object, second the JSON array of every key in
    // order.
    std::optional<std::pair<std::string, std::string>> expected;  // changed, keys
  };
  const Case cases[] = {
      {R"({"a":1,"b":[1,2],"c":"x"})", R"({"a":2,"b":[1,2],"c":"x"})",
       std::pair{R"({"a":2})", R"(["a","b","c"])"}},
      {R"({"a":1,"b":[1,2]})", R"({"a":1,"b":[1,2]})", std::pair{"{}", R"(["a","b"])"}},
      {R"({"a":1,"b":[1,2]})", R"({"a":0,"b":[1]})",
       std::pair{R"({"a":0,"b":[1]})", R"(["a","b"])"}},
      // Values compare as written: the same number spelt otherwise counts as changed.
      {R"({"a":1})", R"({"a":1.0})", std::pair{R"({"a":1.0})", R"(["a"])"}},
      {"{}", "{}", std::pair{"{}", "[]"}},
      // Other keys, another order, another count, or not objects: no delta.
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", std::nullopt},
      {R"({"a":1,"b":2})", R"({"a":1})", std::nullopt},
      {R"({"a":1})", R"({"a":1,"b":2})", std::nullopt},
      {R"({"a":1})", R"({"c":1})", std::nullopt},
      {R"([1])", R"([1])", std::nullopt},
      {R"({"a":1})", "null", std::nullopt},
      {"", R"({"a":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto delta = answer_delta(c.before, c.now);
    // ASSERT stops the test on a mismatch in presence, so the dereferences below only run when
    // both sides agree there is a delta.
    ASSERT_EQ(delta.has_value(), c.expected.has_value()) << c.before << " -> " << c.now;
    if (!delta) continue;
    // Traced from the first case: only "a" went 1 to 2, so changed is {"a":2} while keys still
    // lists "a","b","c".
    EXPECT_EQ(delta->changed, c.expected->first) << c.now;
    EXPECT_EQ(delta->keys, c.expected->second) << c.now;
  }
}

}  // namespace
}  // namespace tarnwick::window
