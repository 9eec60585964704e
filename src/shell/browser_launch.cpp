/*
 * Builds the extension's dashboard address and the store page address, and starts a browser on one
 * of them. The given executables are tried in order, and when none exists the platform opener is
 * used instead.
 */
#include "shell/browser_launch.h"

#include "platform/files.h"
#include "platform/spawn.h"
#include "shell/extension_finder.h"

namespace tarnwick {

std::string dashboard_address(std::string_view extension_id) {
  return "chrome-extension://" + std::string(extension_id) + "/dashboard.html";
}

std::string store_address() {
  return "https://chromewebstore.google.com/detail/tarnwick-mvp/" +
         std::string(kCompanionExtensionId);
}

Result<std::monostate, std::string> open_in_chrome(const std::string& address,
                                                   const platform::BrowserCandidates& candidates) {
  for (const auto& executable : candidates.executables) {
    if (platform::is_regular_file(executable)) {
      return platform::start_detached(executable, {address});
    }
  }
  // With no candidate present, the address goes after the opener's fixed arguments, so it is
  // always the last one.
  std::vector<std::string> args = candidates.opener_args;
  args.push_back(address);
  return platform::start_detached(candidates.opener, args);
}

Result<std::monostate, std::string> open_in_chrome(const std::string& address) {
  return open_in_chrome(address, platform::default_browser_candidates());
}

}  // namespace tarnwick
