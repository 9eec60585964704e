#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "platform/browser_candidates.h"

namespace tarnwick {

// "chrome-extension://" + id + "/dashboard.html"; the id has passed the extension key test.
std::string dashboard_address(std::string_view extension_id);

// The companion extension's page in the browser vendor's store (always the fixed id).
std::string store_address();

// Starts the first candidate executable that is a regular file with the address as its only
// argument, or, when none is, the opener; returns once the child runs, never waiting for it.
// A candidate that exists but cannot be started ends the attempt with its start error text
// ("Permission denied (os error 13)"); nothing later is tried.
Result<std::monostate, std::string> open_in_chrome(const std::string& address,
                                                   const platform::BrowserCandidates& candidates);
Result<std::monostate, std::string> open_in_chrome(const std::string& address);

}  // namespace tarnwick
