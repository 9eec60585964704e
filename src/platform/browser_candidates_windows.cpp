#include <filesystem>

#include "platform/browser_candidates.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {

namespace {

// A folder named from a drive's root or a share. An empty or relative value would put the
// candidate below the working folder, where anyone may plant a program.
bool is_absolute(const std::string& folder) {
  return std::filesystem::path(widen(folder)).is_absolute();
}

}  // namespace

BrowserCandidates default_browser_candidates() {
  BrowserCandidates candidates;
  for (const char* variable : {"LOCALAPPDATA", "PROGRAMFILES", "PROGRAMFILES(X86)"}) {
    auto base = get_env(variable);
    if (!base || !is_absolute(*base)) continue;
    candidates.executables.push_back(join_path(
        join_path(join_path(join_path(*base, "Google"), "Chrome"), "Application"), "chrome.exe"));
  }
  // The empty argument is the title of the window "start" would open.
  candidates.opener = "cmd";
  candidates.opener_args = {"/C", "start", ""};
  return candidates;
}

}  // namespace tarnwick::platform
