/*
 * Lists a folder with FindFirstFileExW on the "*" pattern and leaves out "." and "..". When the
 * search finds nothing, the folder's attributes tell an empty folder from one that cannot be
 * listed.
 */
#include <windows.h>

#include "platform/files.h"
#include "platform/folder_list.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {

std::optional<std::vector<std::string>> list_folder(const std::string& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(widen(join_path(path, "*")).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    // An empty folder lists nothing; a missing one, or one we may not read, cannot be listed.
    DWORD error = GetLastError();
    // The error was saved first because this call can overwrite the last error.
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (error == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return std::vector<std::string>{};
    }
    return std::nullopt;
  }
  std::vector<std::string> entries;
  do {
    std::wstring_view name(found.cFileName);
    // continue in a do-while still runs the condition, so the search moves on to the next name;
    // any failure of FindNextFileW ends the listing.
    if (name == L"." || name == L"..") continue;
    entries.push_back(join_path(path, narrow(name)));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

}  // namespace tarnwick::platform
