#include "shell/extension_finder.h"

#include <algorithm>
#include <mutex>

#include "core/utf8.h"
#include "json/document.h"
#include "platform/browser_profile.h"
#include "platform/files.h"
#include "platform/folder_list.h"

namespace tarnwick {

namespace {

bool is_extension_key(std::string_view key) {
  return key.size() == 32 &&
         std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

// A text member, or the empty text when it is missing or not a string.
std::string text_member(const JsonValue* object, std::string_view key) {
  if (object == nullptr) return {};
  const JsonValue* value = object->find(key);
  return value != nullptr && value->is_string() ? value->text : std::string();
}

bool identifies_companion(const JsonValue& settings) {
  const JsonValue* manifest = settings.find("manifest");
  if (manifest != nullptr && !manifest->is_object()) manifest = nullptr;
  std::string name = text_member(manifest, "name");
  std::string description = text_member(manifest, "description");
  std::string path = text_member(&settings, "path");
  std::replace(path.begin(), path.end(), '\\', '/');
  return name == "Tarnwick MVP" || name == "Tarnwick" ||
         description.find("focus tool") != std::string::npos ||
         description.find("强制型专注工具") != std::string::npos ||
         path.find("/tarnwick/extension") != std::string::npos;
}

// The id in the bytes of one preferences file: none unless they are UTF-8 without a
// byte-order mark.
std::optional<std::string> match_preferences_bytes(std::string_view bytes) {
  if (!is_valid_utf8(bytes) || bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  return match_extension_in_preferences(bytes);
}

// The readings of the program's searches; the window thread is their one caller, the lock
// keeps other callers (tests) safe.
std::mutex readings_lock;
PreferencesReadings last_readings;

}  // namespace

std::optional<std::string> find_extension_id() {
  return find_extension_id(platform::browser_profile_base());
}

std::optional<std::string> find_extension_id(const std::optional<std::string>& profile_base) {
  if (!profile_base) return std::nullopt;
  auto entries = platform::list_folder(*profile_base);
  if (!entries) return std::nullopt;
  std::lock_guard lock(readings_lock);
  return search_profile_folders(*entries, last_readings);
}

std::optional<std::string> search_profile_folders(const std::vector<std::string>& entries,
                                                  PreferencesReadings& readings) {
  // Only the files this search visits stay remembered.
  PreferencesReadings visited;
  std::optional<std::string> found;
  for (const auto& entry : entries) {
    for (std::string_view file : {kSecurePreferencesFile, kPreferencesFile}) {
      std::string path = platform::join_path(entry, file);
      // The identity is taken before the read: a file that changes while it is read has
      // another identity at the next search, which then reads it again.
      auto identity = platform::regular_file_identity(path);
      if (!identity) continue;
      auto last = readings.by_path.find(path);
      if (last != readings.by_path.end() && last->second.identity == *identity) {
        found = last->second.id;
        visited.by_path.insert(readings.by_path.extract(last));
      } else if (auto bytes = platform::read_whole_file(path)) {
        found = match_preferences_bytes(*bytes);
        visited.by_path[path] = {*identity, found};
      } else {
        found.reset();  // unreadable: read again next time
      }
      if (found) break;
    }
    if (found) break;
  }
  readings = std::move(visited);
  return found;
}

std::optional<std::string> match_extension_in_preferences(std::string_view text) {
  auto document = parse_json_document(text);
  if (!document) return std::nullopt;
  const JsonValue* settings = json_pointer(document.value(), "/extensions/settings");
  if (settings == nullptr || !settings->is_object()) return std::nullopt;
  // The document keeps members in ascending byte order of their keys.
  for (const auto& [key, value] : settings->members) {
    if (!is_extension_key(key)) continue;
    if (key == kCompanionExtensionId || identifies_companion(value)) return key;
  }
  return std::nullopt;
}

}  // namespace tarnwick
