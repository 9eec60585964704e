#include <dirent.h>

#include <cstring>

#include "platform/files.h"
#include "platform/folder_list.h"

namespace tarnwick::platform {

std::optional<std::vector<std::string>> list_folder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> entries;
  // A read error ends the listing; what was listed so far still counts.
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back(join_path(path, entry->d_name));
  }
  ::closedir(dir);
  return entries;
}

}  // namespace tarnwick::platform
