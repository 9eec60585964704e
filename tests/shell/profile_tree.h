#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/scratch_folder.h"

namespace tarnwick::testing {

// Ids that pass the extension key test (32 letters from "a" to "p").
inline const std::string kIdA(32, 'a');
inline const std::string kIdB(32, 'b');
inline const std::string kIdP(32, 'p');

// A settings member: `"<id>":<settings>`.
inline std::string member(const std::string& id, const std::string& settings) {
  return "\"" + id + "\":" + settings;
}

inline std::string named(const std::string& name) {
  return "{\"manifest\":{\"name\":\"" + name + "\"}}";
}

// A preferences file whose "/extensions/settings" holds the members, in the given order.
inline std::string preferences(const std::vector<std::string>& members) {
  std::string joined;
  for (const auto& m : members) joined += (joined.empty() ? "" : ",") + m;
  return "{\"browser\":{\"x\":1},\"extensions\":{\"settings\":{" + joined + "}}}";
}

}  // namespace tarnwick::testing
