#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/fault.h"

namespace tarnwick {

struct JsonMember;

// A generic JSON value (RFC 8259). Object members are kept in ascending byte order of their
// keys; a key given twice keeps its last value.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // the decoded string, or the number as written
  std::vector<JsonValue> items;
  // The standard lets a vector's element type be completed later, not a std::pair's members;
  // some compilers reject the pair here.
  std::vector<JsonMember> members;

  bool is_object() const { return kind == Kind::Object; }
  bool is_string() const { return kind == Kind::String; }
  // The member with this key, or nullptr (also when this is not an object).
  const JsonValue* find(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// One JSON value, then only white space.
Result<JsonValue, JsonFault> parse_json_document(std::string_view text);

// RFC 6901 lookup ("" is the root, "/a/0/~1b" walks down); nullptr when nothing is there.
const JsonValue* json_pointer(const JsonValue& root, std::string_view pointer);

}  // namespace tarnwick
