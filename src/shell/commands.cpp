/*
 * Implements the page's five commands, and invoke_handler dispatches them by name and turns each
 * result into a CommandAnswer. The status and abandon commands hold the shared state's lock. The
 * extension and dashboard commands search the browser profiles or launch the browser through the
 * context. Successful results become compact JSON objects, while launch failures pass through as
 * plain error text.
 */
#include "shell/commands.h"

#include "agent/session_end.h"
#include "agent/status.h"
#include "json/writer.h"
#include "shell/browser_launch.h"
#include "shell/extension_finder.h"

namespace tarnwick {

namespace {

constexpr const char* kNoSessionMessage = "There is no active focus session.";
constexpr const char* kAbandonedMessage =
    "Focus session abandoned. App blocking stopped and the event was recorded.";
constexpr const char* kDashboardMessage =
    "Opened the Chrome extension Dashboard. Website blocking runs from there.";
constexpr const char* kStoreMessage =
    "Chrome extension not detected. Opened the Chrome Web Store install page. Click Dashboard "
    "again after installing.";

// Used by open_dashboard when no id is found and by prepare_extension_install. needsInstall is
// true only here, and a launch failure's text is passed on unchanged.
Result<DashboardResult, std::string> open_store_page(const CommandContext& context) {
  auto launched = open_in_chrome(store_address(), context.browsers());
  if (!launched) return launched.error();
  return DashboardResult{kStoreMessage, true, std::nullopt};
}

// An error keeps its raw text; a success becomes the serialized object.
CommandAnswer answer_of(const Result<DashboardResult, std::string>& result) {
  if (!result) return {false, result.error()};
  return {true, serialize_dashboard_result(result.value())};
}

}  // namespace

std::string serialize_action_result(const ActionResult& result) {
  std::string out;
  JsonWriter w(out, false);
  w.begin_object();
  w.key("ok");
  w.boolean(result.ok);
  w.key("message");
  w.string(result.message);
  w.end_object();
  return out;
}

std::string serialize_extension_status(const ExtensionStatus& status) {
  std::string out;
  JsonWriter w(out, false);
  w.begin_object();
  w.key("installed");
  w.boolean(status.installed);
  w.key("extensionId");
  w.optional_string(status.extensionId);
  w.end_object();
  return out;
}

std::string serialize_dashboard_result(const DashboardResult& result) {
  std::string out;
  JsonWriter w(out, false);
  w.begin_object();
  w.key("message");
  w.string(result.message);
  w.key("needsInstall");
  w.boolean(result.needsInstall);
  w.key("extensionPath");
  w.optional_string(result.extensionPath);
  w.end_object();
  return out;
}

std::string agent_status(const SharedAgent& state, const CommandContext& context) {
  // The guard lives only inside the lambda, so the lock is released before serializing.
  StatusPayload status = [&] {
    StateLock guard(state, Access::read);
    return build_status(*guard, context.clock());
  }();
  return serialize_status(status);
}

ActionResult abandon_focus(const SharedAgent& state, const CommandContext& context) {
  // The session check and end_session happen under one hold of the lock, so a second abandon finds
  // no session and still answers ok.
  auto guard = lock_state(state);
  if (!guard->activeSession) return {true, kNoSessionMessage};
  end_session(*guard, state.data_folder(), SessionEnding::abandoned, context.clock);
  return {true, kAbandonedMessage};
}

ExtensionStatus extension_status(const CommandContext& context) {
  // installed is true exactly when an id was found, and extensionId then carries it; otherwise it
  // is null.
  auto id = find_extension_id(context.profile_base());
  return {id.has_value(), id};
}

Result<DashboardResult, std::string> open_dashboard(const CommandContext& context) {
  auto id = find_extension_id(context.profile_base());
  // Not finding the extension is not an error: the page gets needsInstall true and the store page
  // opens.
  if (!id) return open_store_page(context);
  auto launched = open_in_chrome(dashboard_address(*id), context.browsers());
  if (!launched) return launched.error();
  return DashboardResult{kDashboardMessage, false, std::nullopt};
}

Result<DashboardResult, std::string> prepare_extension_install(const CommandContext& context) {
  return open_store_page(context);
}

bool invoke_handler(std::string_view name, std::string_view /*args_json*/,
                    const SharedAgent* managed, const Responder& respond,
                    const CommandContext& context) {
  // This check runs before dispatch, so a missing SharedAgent gives, for example, "state not
  // managed for command abandon_focus" and touches nothing.
  const bool needs_state = name == command::agent_status || name == command::abandon_focus;
  if (needs_state && managed == nullptr) {
    respond({false, "state not managed for command " + std::string(name)});
    return true;
  }
  if (name == command::agent_status) {
    respond({true, agent_status(*managed, context)});
  } else if (name == command::abandon_focus) {
    respond({true, serialize_action_result(abandon_focus(*managed, context))});
  } else if (name == command::extension_status) {
    respond({true, serialize_extension_status(extension_status(context))});
  } else if (name == command::open_dashboard) {
    respond(answer_of(open_dashboard(context)));
  } else if (name == command::prepare_extension_install) {
    respond(answer_of(prepare_extension_install(context)));
  } else {
    return false;
  }
  return true;
}

}  // namespace tarnwick
