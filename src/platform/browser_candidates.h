#pragma once

#include <string>
#include <vector>

namespace tarnwick::platform {

// Where the browser may be installed, and what opens an address when it is not.
struct BrowserCandidates {
  // Tried in order; the first that is a regular file (links followed) is started with the
  // address as its only argument.
  std::vector<std::string> executables;
  // Started when no executable exists: the program (a bare name is looked up on PATH), then
  // these arguments, then the address.
  std::string opener;
  std::vector<std::string> opener_args;
};

// This platform's install locations, worked out afresh from the environment.
// Linux: "/opt/google/chrome/chrome", "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome",
// then "xdg-open" <address>. Windows: "chrome.exe" below "LOCALAPPDATA", "PROGRAMFILES" and
// "PROGRAMFILES(X86)" (each only when set to an absolute folder), then "cmd" "/C" "start" ""
// <address>.
BrowserCandidates default_browser_candidates();

}  // namespace tarnwick::platform
