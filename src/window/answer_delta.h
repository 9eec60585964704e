#pragma once

// Answers of a command that is called again and again (the page's status, once a second) mostly
// repeat the previous one: the page is sent only the members of the answer object that changed
// and keeps the others from the previous answer, already parsed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::window {

// One member of a JSON object text: the key's token (with its quotes, escapes undecoded) and the
// value's text, both views into the object's text.
struct MemberText {
  std::string_view key;
  std::string_view value;
};

// The members of a JSON object text in their order; none when the text is not one well-formed
// object (white space around tokens allowed) or names a key twice.
std::optional<std::vector<MemberText>> split_object(std::string_view text);

// What `now` changes against `before`: `changed` is a JSON object of the members whose value
// text differs, `keys` the JSON array of all of `now`'s keys in order. None when both are not
// objects with the same keys in the same order.
struct AnswerDelta {
  std::string changed;
  std::string keys;
};
std::optional<AnswerDelta> answer_delta(std::string_view before, std::string_view now);

}  // namespace tarnwick::window
