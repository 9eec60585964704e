#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "agent/http/routes.h"

namespace tarnwick::http::detail {

// The last reply of each reading route, shared by every connection that asks for it while the
// state stays as it was (its version unchanged) and, for the status, while the clock leaves the
// mode and the enforce flag as they were: such a connection receives what a fresh formatting
// would give at that moment, without the lock and without formatting it again. Used by the
// server's thread only.
class ReplyCache {
 public:
  std::shared_ptr<const std::string> find(Route route, std::uint64_t version, TimeMs now) const;
  // Formats the reply from the state, the caller holding the lock at `version`, and keeps it.
  std::shared_ptr<const std::string> fill(Route route, std::uint64_t version,
                                          const AgentState& state, TimeMs now);

 private:
  struct Entry {
    std::uint64_t version = 0;
    std::shared_ptr<const std::string> reply;
    // What of the status follows from the clock, as it was when formatted.
    std::optional<FocusSession> session;
    std::string_view mode;
    bool enforce = false;
  };
  Entry status_;
  Entry events_;
};

}  // namespace tarnwick::http::detail
