#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace tarnwick {

// The companion extension's id in the browser's store.
inline constexpr std::string_view kCompanionExtensionId = "hcpnekagmobjdlfihpagmcnkeoblfjdi";

// The two preferences files tried in every profile entry, in this order.
inline constexpr std::string_view kSecurePreferencesFile = "Secure Preferences";
inline constexpr std::string_view kPreferencesFile = "Preferences";

// The last reading of each preferences file a search visited: what it gave, and the identity
// (size, modification time, inode) the file had when it was read.
struct PreferencesReadings {
  struct Reading {
    platform::FileIdentity identity;
    std::optional<std::string> id;
  };
  std::map<std::string, Reading> by_path;
};

// The companion extension's id as the browser's profiles name it (the key of its settings
// entry), or none. Lists the browser's profile base folder of this platform at every call; a
// preferences file whose identity has not changed since the last search gives its last answer
// without being read again (the page asks once a second, and the files are large). Every
// failure gives none. The overload takes the base folder.
std::optional<std::string> find_extension_id();
std::optional<std::string> find_extension_id(const std::optional<std::string>& profile_base);

// Walks the entries in the given order; per entry "Secure Preferences" first, then
// "Preferences". The first id found ends the search. `readings` answers for the unchanged
// files and afterwards holds this search's readings.
std::optional<std::string> search_profile_folders(const std::vector<std::string>& entries,
                                                  PreferencesReadings& readings);

// The id in the text of one preferences file: the first member of "/extensions/settings", in
// ascending byte order of the keys, whose key is 32 letters from "a" to "p" and that is the
// fixed id or carries the extension's name, description phrase or folder marker.
std::optional<std::string> match_extension_in_preferences(std::string_view text);

}  // namespace tarnwick
