#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tarnwick {

namespace {

// The escape of each byte that needs one and its length; a byte written as it is has none.
struct EscapeTable {
  char text[256][6] = {};
  unsigned char size[256] = {};
  constexpr EscapeTable() {
    constexpr char hex[] = "0123456789abcdef";
    for (int byte = 0; byte < 0x20; ++byte) {
      const char u[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
      for (int i = 0; i < 6; ++i) text[byte][i] = u[i];
      size[byte] = 6;
    }
    const char* short_forms[][2] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\b", "\\b"}, {"\t", "\\t"},
                                    {"\n", "\\n"},  {"\f", "\\f"},  {"\r", "\\r"}};
    for (const auto& form : short_forms) {
      auto byte = static_cast<unsigned char>(form[0][0]);
      text[byte][0] = form[1][0];
      text[byte][1] = form[1][1];
      size[byte] = 2;
    }
  }
};
constexpr EscapeTable kEscapes;

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = 0x8080808080808080;

// Whether any of eight bytes is below 0x20, '"' or '\'.
bool has_escape(std::uint64_t bytes) {
  auto below = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
  return (below(bytes, 0x20) | below(bytes ^ (kOnes * '"'), 1) |
          below(bytes ^ (kOnes * '\\'), 1)) != 0;
}

// The most a string's text may take once escaped and quoted: each byte as \u00xx at worst, or
// for a long text the exact size, so that its room is not six times its length.
std::size_t string_room(std::string_view text) {
  if (text.size() <= 4096) return 6 * text.size() + 2;
  std::size_t size = 2;
  for (char c : text)
    size += std::max<std::size_t>(1, kEscapes.size[static_cast<unsigned char>(c)]);
  return size;
}

// Writes the quoted, escaped text at `at`, which has string_room(text) bytes of room; returns
// its end. Eight bytes at a time while none of them needs an escape.
char* put_string(char* at, std::string_view text) {
  *at++ = '"';
  const char* from = text.data();
  const char* end = from + text.size();
  while (from != end) {
    if (end - from >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, from, 8);
      if (!has_escape(eight)) {
        std::memcpy(at, &eight, 8);
        at += 8;
        from += 8;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(*from++);
    const std::size_t size = kEscapes.size[byte];
    if (size == 0) {
      *at++ = static_cast<char>(byte);
    } else if (size == 2) {
      at[0] = kEscapes.text[byte][0];
      at[1] = kEscapes.text[byte][1];
      at += 2;
    } else {
      std::memcpy(at, kEscapes.text[byte], 6);
      at += 6;
    }
  }
  *at++ = '"';
  return at;
}

// A line break and the blanks of `depth` levels at `at`, which has 8 bytes of room past them;
// returns their end.
char* put_line(char* at, std::size_t depth) {
  *at++ = '\n';
  char* end = at + 2 * depth;
  for (; at < end; at += 8) std::memcpy(at, "        ", 8);
  return end;
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  JsonWriter(out, false).string(text);
}

char* JsonWriter::room(std::size_t n) {
  if (out_.size() - size_ < n) {
    // The text grows by steps in proportion to it: a short text is not given a large buffer,
    // and a long one is not zeroed far ahead of what is written.
    const std::size_t step = std::clamp<std::size_t>(out_.size() / 2, 256, 65536);
    const std::size_t wanted = size_ + n + step;
    if (wanted > out_.capacity()) out_.reserve(std::max(wanted, 2 * out_.capacity()));
    out_.resize(wanted);
  }
  return out_.data() + size_;
}

void JsonWriter::written(char* end) {
  size_ = static_cast<std::size_t>(end - out_.data());
  if (levels_.empty()) out_.resize(size_);  // a whole value: the text is the caller's again
}

char* JsonWriter::begin_value(std::size_t n) {
  if (after_key_) {
    after_key_ = false;
    return room(n);
  }
  if (levels_.empty()) return room(n);
  Level& level = levels_.back();
  const bool comma = level.count++ > 0;
  const std::size_t depth = levels_.size();
  char* at = room(n + 2 + (pretty_ ? 2 * depth + 8 : 0));
  if (comma) *at++ = ',';
  return pretty_ ? put_line(at, depth) : at;
}

void JsonWriter::close(char bracket) {
  const Level level = levels_.back();
  levels_.pop_back();
  char* at = room(2 * levels_.size() + 10);
  if (pretty_ && level.count > 0) at = put_line(at, levels_.size());
  *at++ = bracket;
  written(at);
}

void JsonWriter::begin_object() {
  char* at = begin_value(1);
  *at++ = '{';
  levels_.push_back({false, 0});
  written(at);
}

void JsonWriter::end_object() {
  close('}');
}

void JsonWriter::begin_array() {
  char* at = begin_value(1);
  *at++ = '[';
  levels_.push_back({true, 0});
  written(at);
}

void JsonWriter::end_array() {
  close(']');
}

void JsonWriter::key(std::string_view name) {
  char* at = put_string(begin_value(string_room(name) + 2), name);
  *at++ = ':';
  if (pretty_) *at++ = ' ';
  written(at);
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  written(put_string(begin_value(string_room(text)), text));
}

void JsonWriter::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void JsonWriter::raw(std::string_view text) {
  char* at = begin_value(text.size());
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  written(at + text.size());
}

void JsonWriter::null() {
  raw("null");
}

void JsonWriter::boolean(bool value) {
  raw(value ? "true" : "false");
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void JsonWriter::time(TimeMs value) {
  raw(time_to_decimal(value));
}

void JsonWriter::optional_time(const std::optional<TimeMs>& value) {
  if (value) {
    time(*value);
  } else {
    null();
  }
}

}  // namespace tarnwick
