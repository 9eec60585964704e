#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/shared_agent.h"
#include "core/result.h"
#include "platform/browser_candidates.h"
#include "platform/browser_profile.h"

namespace tarnwick {

// Answer of `abandon_focus`; both outcomes are successes.
struct ActionResult {
  bool ok = true;
  std::string message;
  bool operator==(const ActionResult&) const = default;
};

// Answer of `extension_status`.
struct ExtensionStatus {
  bool installed = false;
  std::optional<std::string> extensionId;
  bool operator==(const ExtensionStatus&) const = default;
};

// Answer of `open_dashboard` and `prepare_extension_install`.
struct DashboardResult {
  std::string message;
  bool needsInstall = false;
  std::optional<std::string> extensionPath;  // always null
  bool operator==(const DashboardResult&) const = default;
};

// Compact JSON, keys in member order.
std::string serialize_action_result(const ActionResult& result);
std::string serialize_extension_status(const ExtensionStatus& status);
std::string serialize_dashboard_result(const DashboardResult& result);

// What the commands reach outside the shared state; the defaults are the product's. Each is
// asked afresh at every command.
struct CommandContext {
  std::function<std::optional<std::string>()> profile_base = platform::browser_profile_base;
  std::function<platform::BrowserCandidates()> browsers = platform::default_browser_candidates;
  Clock clock = system_clock();
};

// One answer to the page: on success `text` is the result as compact JSON, otherwise it is the
// error text (the window layer hands it over as a JSON string; the page's call is rejected
// with it unchanged).
struct CommandAnswer {
  bool ok = true;
  std::string text;
  bool operator==(const CommandAnswer&) const = default;
};
using Responder = std::function<void(CommandAnswer)>;

// The five commands' names, exactly as the page sends them.
namespace command {
inline constexpr std::string_view agent_status = "agent_status";
inline constexpr std::string_view abandon_focus = "abandon_focus";
inline constexpr std::string_view open_dashboard = "open_dashboard";
inline constexpr std::string_view extension_status = "extension_status";
inline constexpr std::string_view prepare_extension_install = "prepare_extension_install";
}  // namespace command

// Runs one page command on the window thread. For one of the five names (exact and
// case-sensitive) it runs the command, calls `respond` exactly once and returns true; for any
// other name it calls nothing and returns false, and the window layer answers with its own
// error. `args_json` (the page's argument object) is read by no command. `managed` is the
// SharedAgent registered as managed state; when it is missing, `agent_status` and
// `abandon_focus` answer an error and do nothing.
//
// A poisoned state lock is not answered: AgentPoisoned propagates out of this function, and the
// window layer prints "agent state poisoned" and ends the program.
bool invoke_handler(std::string_view name, std::string_view args_json, const SharedAgent* managed,
                    const Responder& respond, const CommandContext& context = {});

// The command bodies. Those taking the state may throw AgentPoisoned.

// The status object of "GET /status", as compact JSON; changes nothing.
std::string agent_status(const SharedAgent& state, const CommandContext& context = {});

// Under one hold of the lock: records the abandon event (appended to the list without the cap
// and to "events.jsonl"), clears the session and the enforce flag, sets "session-abandoned"
// and saves. Without a session nothing is changed or written.
ActionResult abandon_focus(const SharedAgent& state, const CommandContext& context = {});

// Searches the browser's profiles afresh; takes no lock.
ExtensionStatus extension_status(const CommandContext& context = {});

// Opens the found extension's dashboard, or the store page when none is found. The error is
// the launch error text.
Result<DashboardResult, std::string> open_dashboard(const CommandContext& context = {});

// Opens the store page without searching for the extension.
Result<DashboardResult, std::string> prepare_extension_install(const CommandContext& context = {});

}  // namespace tarnwick
