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
//
// The buffer is the writer's while it lives: it grows the text ahead of what it writes and
// gives the rest back once a whole value is written (and when it goes), so a caller reads the
// text after the value's last call and adds nothing to it in between.
class JsonWriter {
 public:
  JsonWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty), size_(out.size()) {}
  ~JsonWriter() { out_.resize(size_); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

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
  // Where the next `n` bytes go: at least that much room past what is written.
  char* room(std::size_t n);
  // The bytes written so far end at `end`.
  void written(char* end);
  // Writes what goes before a value (its comma, line break and indentation) with room for the
  // value's `n` bytes after it; returns where they go.
  char* begin_value(std::size_t n);
  void close(char bracket);
  void raw(std::string_view text);

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::size_t size_;  // what is written of out_; the rest of it is room
  std::vector<Level> levels_;
};

// A JSON string: backslash before '"' and '\', \b \t \n \f \r, \u00xx (lower-case hex) for
// the other bytes below 0x20, every other byte unchanged.
void write_json_string(std::string& out, std::string_view text);

}  // namespace tarnwick
