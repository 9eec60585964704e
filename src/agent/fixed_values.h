#pragma once

#include <chrono>
#include <cstdint>

namespace tarnwick {

// The loopback port the browser extension calls.
inline constexpr std::uint16_t kAgentPort = 4517;
// The scanner's pause before every tick, also shown in the status.
inline constexpr std::chrono::milliseconds kScanPause{1500};

}  // namespace tarnwick
