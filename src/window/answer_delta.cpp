/*
 * Splits two JSON object texts into their top-level members. When both have the same keys in the
 * same order, it builds an object of only the members whose value text changed, plus an array of
 * all keys. A position-based Scanner checks structure only: string skips one quoted token, value
 * takes one member value, and nested matches brackets. Values are compared as raw text, so equal
 * values written differently count as changed.
 */
#include "window/answer_delta.h"

#include <algorithm>

namespace tarnwick::window {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A scanner of our own JSON answers; it checks the structure (strings, nesting, separators) but
// not every token, which JSON.parse in the page does.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }
  bool done() const { return pos_ == text_.size(); }
  std::size_t pos() const { return pos_; }
  std::string_view slice(std::size_t from) const { return text_.substr(from, pos_ - from); }

  // A string token from its opening quote to past its closing one.
  bool string() {
    // A backslash steps over the next byte whatever it is, so an escaped quote does not end the
    // token. A raw byte below 0x20 rejects the string, and so does reaching the end without a
    // closing quote.
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (pos_ == text_.size()) return false;
        ++pos_;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
    }
    return false;
  }

  // One value: a string, a nested array or object, or a word or number up to a separator.
  bool value() {
    if (at('"')) return string();
    if (at('{') || at('[')) return nested();
    // A bare word or number runs up to white space, a comma or a closing bracket. It is empty, and
    // fails, when a value is missing before a comma.
    std::size_t from = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != ',' &&
           text_[pos_] != '}' && text_[pos_] != ']') {
      char c = text_[pos_];
      // These bytes inside a word mean two tokens run together, such as a word directly followed
      // by a string.
      if (c == '"' || c == '{' || c == '[' || c == ':') return false;
      ++pos_;
    }
    return pos_ > from;
  }

 private:
  // Expected closers are kept on a stack, and strings are skipped whole so brackets inside them do
  // not count. For example, {[}] fails at } because ] is expected; success comes when the
  // outermost bracket closes.
  bool nested() {
    std::vector<char> closers;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        if (!string()) return false;
        continue;
      }
      ++pos_;
      if (c == '{') {
        closers.push_back('}');
      } else if (c == '[') {
        closers.push_back(']');
      } else if (c == '}' || c == ']') {
        if (closers.empty() || closers.back() != c) return false;
        closers.pop_back();
        if (closers.empty()) return true;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<MemberText>> split_object(std::string_view text) {
  Scanner s(text);
  std::vector<MemberText> members;
  s.skip_space();
  if (!s.take('{')) return std::nullopt;
  s.skip_space();
  if (!s.take('}')) {
    for (;;) {
      s.skip_space();
      std::size_t key_from = s.pos();
      if (!s.string()) return std::nullopt;
      std::string_view key = s.slice(key_from);
      s.skip_space();
      if (!s.take(':')) return std::nullopt;
      s.skip_space();
      std::size_t value_from = s.pos();
      if (!s.value()) return std::nullopt;
      // Both views point into text, so the members are valid only while the caller's string lives.
      members.push_back({key, s.slice(value_from)});
      s.skip_space();
      if (s.take('}')) break;
      if (!s.take(',')) return std::nullopt;
    }
  }
  s.skip_space();
  if (!s.done()) return std::nullopt;
  // Keys compare as written, so a key with an escape (which may spell another key) is refused.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].key.find('\\') != std::string_view::npos) return std::nullopt;
    for (std::size_t j = 0; j < i; ++j) {
      if (members[i].key == members[j].key) return std::nullopt;
    }
  }
  return members;
}

std::optional<AnswerDelta> answer_delta(std::string_view before, std::string_view now) {
  auto old_members = split_object(before);
  auto new_members = split_object(now);
  // A non-object on either side or a different member count gives no delta at all.
  if (!old_members || !new_members || old_members->size() != new_members->size()) {
    return std::nullopt;
  }
  AnswerDelta delta;
  delta.changed = "{";
  delta.keys = "[";
  for (std::size_t i = 0; i < new_members->size(); ++i) {
    const MemberText& was = (*old_members)[i];
    const MemberText& is = (*new_members)[i];
    if (was.key != is.key) return std::nullopt;
    if (i > 0) delta.keys += ',';
    delta.keys += is.key;
    // Unchanged members appear only in keys. For example, before {"a":1,"b":2} and now
    // {"a":1,"b":3} give changed {"b":3} and keys ["a","b"], the keys keeping their quotes.
    if (was.value == is.value) continue;
    if (delta.changed.size() > 1) delta.changed += ',';
    delta.changed.append(is.key).append(":").append(is.value);
  }
  delta.changed += '}';
  delta.keys += ']';
  return delta;
}

}  // namespace tarnwick::window
