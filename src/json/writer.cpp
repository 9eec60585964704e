#include "json/writer.h"

#include <charconv>

namespace tarnwick {

namespace {

// The escape of each byte that needs one, or nothing for a byte written as it is.
struct EscapeTable {
  char text[256][7] = {};
  constexpr EscapeTable() {
    constexpr char hex[] = "0123456789abcdef";
    for (int byte = 0; byte < 0x20; ++byte) {
      const char u[7] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF], 0};
      for (int i = 0; i < 7; ++i) text[byte][i] = u[i];
    }
    const char* short_forms[][2] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\b", "\\b"}, {"\t", "\\t"},
                                    {"\n", "\\n"},  {"\f", "\\f"},  {"\r", "\\r"}};
    for (const auto& form : short_forms) {
      auto byte = static_cast<unsigned char>(form[0][0]);
      for (int i = 0; i < 7; ++i) text[byte][i] = 0;
      for (int i = 0; form[1][i] != 0; ++i) text[byte][i] = form[1][i];
    }
  }
};
constexpr EscapeTable kEscapes;

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  // Runs of bytes that need no escape, nearly all of a text, are copied at once.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    const char* escape = kEscapes.text[static_cast<unsigned char>(*p)];
    if (escape[0] == 0) continue;
    out.append(run, p);
    out.append(escape);
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void JsonWriter::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.count > 0) out_.push_back(',');
  if (pretty_) newline_indent(levels_.size());
  ++level.count;
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({false, 0});
}

void JsonWriter::end_object() {
  Level level = levels_.back();
  levels_.pop_back();
  if (pretty_ && level.count > 0) newline_indent(levels_.size());
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({true, 0});
}

void JsonWriter::end_array() {
  Level level = levels_.back();
  levels_.pop_back();
  if (pretty_ && level.count > 0) newline_indent(levels_.size());
  out_.push_back(']');
}

void JsonWriter::key(std::string_view name) {
  before_value();
  write_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  write_json_string(out_, text);
}

void JsonWriter::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  char digits[20];
  auto written = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, written.ptr);
}

void JsonWriter::time(TimeMs value) {
  before_value();
  out_ += time_to_decimal(value);
}

void JsonWriter::optional_time(const std::optional<TimeMs>& value) {
  if (value) {
    time(*value);
  } else {
    null();
  }
}

}  // namespace tarnwick
