#include "json/writer.h"

namespace tarnwick {

void write_json_string(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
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
  out_ += std::to_string(value);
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
