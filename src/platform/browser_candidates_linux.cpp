/*
 * Gives three fixed Linux install paths, tried in order, and xdg-open with no extra arguments as
 * the opener.
 */
#include "platform/browser_candidates.h"

namespace tarnwick::platform {

BrowserCandidates default_browser_candidates() {
  BrowserCandidates candidates;
  candidates.executables = {"/opt/google/chrome/chrome", "/usr/bin/google-chrome-stable",
                            "/usr/bin/google-chrome"};
  candidates.opener = "xdg-open";
  return candidates;
}

}  // namespace tarnwick::platform
