#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time_value.h"

namespace tarnwick {

// Appends JSON to a text buffer, either compact (no white space) or pretty: one member or
// element per line, two blanks per depth, ": " after a key, "[]" and "{}" when empty, no line
// break after the last closing bracket.
class JsonWriter {
 public:
  JsonWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view text);
  void optional_string(const std::optional<std::string>& text);
  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void time(TimeMs value);
  void optional_time(const std::optional<TimeMs>& value);

 private:
  struct Level {
    bool array;
    std::size_t count;
  };
  void before_value();
  void newline_indent(std::size_t depth);

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> levels_;
};

// A JSON string: backslash before '"' and '\', \b \t \n \f \r, \u00xx (lower-case hex) for
// the other bytes below 0x20, every other byte unchanged.
void write_json_string(std::string& out, std::string_view text);

}  // namespace tarnwick
