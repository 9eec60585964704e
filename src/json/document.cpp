/*
 * Parses JSON text into a JsonValue tree and looks values up by key or by JSON pointer.
 * parse_value reads tokens through JsonReader and recurses into parse_array and parse_object. Each
 * object's members are sorted and deduplicated once the object closes, which lets find use binary
 * search. A fault is recorded in the reader, and parse_json_document returns that recorded fault.
 * json_pointer walks the finished tree one decoded token at a time.
 */
#include "json/document.h"

#include <algorithm>

#include "core/ascii.h"
#include "json/reader.h"

namespace tarnwick {

namespace {

constexpr int kEnd = JsonReader::kEnd;

bool key_less(const JsonMember& a, const JsonMember& b) {
  return a.key < b.key;  // char_traits<char> compares bytes as unsigned
}

// Ascending byte order of keys; of a repeated key only the last value stays.
void order_members(std::vector<JsonMember>& members) {
  // stable_sort keeps equal keys in their input order, so the last member of each run is the one
  // written last. For example, {"a":1,"b":2,"a":3} ends as a:3, b:2.
  std::stable_sort(members.begin(), members.end(), key_less);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Only the last member of each run of equal keys is kept, and the kept members are compacted
    // toward the front.
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.resize(kept);
}

bool parse_value(JsonReader& r, JsonValue& out);

bool parse_array(JsonReader& r, JsonValue& out) {
  out.kind = JsonValue::Kind::Array;
  for (bool first = true;; first = false) {
    // first is true only before the first element. The reader gets it along with the closing byte
    // to decide between another element, the close and a fault.
    JsonReader::Step step = r.next_in_container(first, ']');
    if (step == JsonReader::Step::Fault) return false;
    if (step == JsonReader::Step::Close) break;
    // The slot is added before parsing, so each element is built in place inside the vector.
    out.items.emplace_back();
    if (!parse_value(r, out.items.back())) return false;
  }
  r.advance();
  return true;
}

bool parse_object(JsonReader& r, JsonValue& out) {
  out.kind = JsonValue::Kind::Object;
  for (bool first = true;; first = false) {
    JsonReader::Step step = r.next_in_container(first, '}');
    if (step == JsonReader::Step::Fault) return false;
    if (step == JsonReader::Step::Close) break;
    auto& member = out.members.emplace_back();
    if (!r.read_string_body(member.key) || !r.expect_colon()) return false;
    if (!parse_value(r, member.value)) return false;
  }
  r.advance();
  // Ordering runs only after the whole object is read, so a repeated key collapses wherever its
  // copies appear.
  order_members(out.members);
  return true;
}

// Recursion is bounded by the reader's nesting limit.
bool parse_value(JsonReader& r, JsonValue& out) {
  int c = r.peek_token();
  switch (c) {
    case kEnd:
      return r.fail_past_peek(JsonError::EofWhileParsingValue);
    case 'n':
      r.advance();
      out.kind = JsonValue::Kind::Null;
      // After the first byte, the rest of the literal must follow exactly, so "nul" fails.
      return r.read_word_rest("ull");
    case 't':
    case 'f':
      r.advance();
      out.kind = JsonValue::Kind::Bool;
      out.boolean = c == 't';
      return r.read_word_rest(out.boolean ? "rue" : "alse");
    case '"':
      r.advance();
      out.kind = JsonValue::Kind::String;
      return r.read_string_body(out.text);
    case '[':
    case '{': {
      JsonReader::Level level(r);
      // open fails once the reader's nesting limit is reached, which bounds the recursion through
      // parse_array and parse_object.
      if (!level.open()) return false;
      r.advance();
      return c == '[' ? parse_array(r, out) : parse_object(r, out);
    }
    default:
      break;
  }
  // Only "-" or a digit can start a number, so "+1" and ".5" fail here.
  if (c != '-' && !is_ascii_digit(c)) return r.fail_past_peek(JsonError::ExpectedValue);
  const std::size_t start = r.offset();
  JsonNumber n;
  if (!r.read_number(n)) return false;
  out.kind = JsonValue::Kind::Number;
  // The number's text is kept exactly as written, because the double can lose precision. For
  // example, 9007199254740993 keeps all its digits in text.
  out.text = std::string(r.text().substr(start, r.offset() - start));
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      out.number = static_cast<double>(n.u);
      break;
    case JsonNumber::Kind::Signed:
      out.number = static_cast<double>(n.i);
      break;
    case JsonNumber::Kind::Float:
      out.number = n.f;
      break;
  }
  return true;
}

// One reference token of a pointer with ~1 and ~0 decoded; false for a stray "~".
bool decode_token(std::string_view token, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out += token[i];
      continue;
    }
    if (i + 1 >= token.size()) return false;
    char next = token[++i];
    if (next == '0') {
      out += '~';
    } else if (next == '1') {
      out += '/';
    } else {
      return false;
    }
  }
  return true;
}

// An array index: "0" or digits without a leading zero.
bool decode_index(std::string_view token, std::size_t& out) {
  // A leading zero is rejected, so "01" does not name item 1.
  if (token.size() > 1 && token[0] == '0') return false;
  // At most 18 digits.
  auto index = parse_decimal(token, 999'999'999'999'999'999);
  if (!index) return false;
  out = static_cast<std::size_t>(*index);
  return true;
}

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  // The binary search relies on order_members having sorted the keys with this same byte
  // comparison.
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const auto& member, std::string_view k) { return member.key < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

Result<JsonValue, JsonFault> parse_json_document(std::string_view text) {
  JsonReader reader(text);
  JsonValue root;
  // Anything other than white space after the value is also a fault, so "1 2" fails at expect_end.
  if (!parse_value(reader, root) || !reader.expect_end()) return reader.take_fault();
  return root;
}

const JsonValue* json_pointer(const JsonValue& root, std::string_view pointer) {
  const JsonValue* at = &root;
  if (pointer.empty()) return at;
  // A non-empty pointer must start with "/", so "a/b" names nothing.
  if (pointer[0] != '/') return nullptr;
  std::string token;
  std::size_t begin = 1;
  for (;;) {
    // An empty segment is a real key: "/" looks up the member whose key is empty.
    std::size_t end = pointer.find('/', begin);
    std::string_view raw =
        pointer.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (!decode_token(raw, token)) return nullptr;
    if (at->kind == JsonValue::Kind::Object) {
      at = at->find(token);
    } else if (at->kind == JsonValue::Kind::Array) {
      std::size_t index = 0;
      // A "-" token, or an index at or past the end of the array, names nothing.
      if (!decode_index(token, index) || index >= at->items.size()) return nullptr;
      at = &at->items[index];
    } else {
      return nullptr;
    }
    if (at == nullptr) return nullptr;
    // The last segment returns what it reached. For example, "/a/0" on {"a":[5]} gives 5.
    if (end == std::string_view::npos) return at;
    begin = end + 1;
  }
}

}  // namespace tarnwick
