// The names of the temporary files of a save, the same on every platform.
#include <algorithm>

#include "platform/files.h"

#include "core/ascii.h"
#include "platform/folder_list.h"

namespace tarnwick::platform {

namespace {

// One mark shared by the name builder and the leftover scan, so both agree on the pattern.
constexpr std::string_view kReplacementMark = ".tmp-";

}  // namespace

std::string replacement_name(const std::string& path, std::uint64_t process_id,
                             std::uint64_t counter) {
  return path + std::string(kReplacementMark) + std::to_string(process_id) + "-" +
         std::to_string(counter);
}

void remove_leftover_replacements(const std::string& folder, const std::string& file_name) {
  auto entries = list_folder(folder);
  if (!entries) return;
  // list_folder puts the folder in front of each name, so the prefix is built the same way: folder
  // "d" and file "s.json" give "d/s.json.tmp-" on Linux.
  const std::string prefix = join_path(folder, file_name) + std::string(kReplacementMark);
  for (const auto& entry : *entries) {
    if (!entry.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(entry).substr(prefix.size());
    // The rest must be digits, a dash, digits: "123-4" passes, but "123-4x" or "123" does not.
    auto dash = rest.find('-');
    if (dash == std::string_view::npos || !all_ascii_digits(rest.substr(0, dash)) ||
        !all_ascii_digits(rest.substr(dash + 1))) {
      continue;
    }
    // A matching name that is a folder or another kind of entry is left alone.
    if (is_regular_file(entry)) remove_file(entry);
  }
}

}  // namespace tarnwick::platform
