#include "platform/browser_candidates.h"
#include "platform/env.h"
#include "platform/files.h"

namespace tarnwick::platform {

BrowserCandidates default_browser_candidates() {
  BrowserCandidates candidates;
  for (const char* variable : {"LOCALAPPDATA", "PROGRAMFILES", "PROGRAMFILES(X86)"}) {
    auto base = get_env(variable);
    if (!base) continue;
    candidates.executables.push_back(join_path(
        join_path(join_path(join_path(*base, "Google"), "Chrome"), "Application"), "chrome.exe"));
  }
  // The empty argument is the title of the window "start" would open.
  candidates.opener = "cmd";
  candidates.opener_args = {"/C", "start", ""};
  return candidates;
}

}  // namespace tarnwick::platform
