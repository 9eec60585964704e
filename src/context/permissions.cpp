/*
 * Builds the permission catalogue for the window layer's modules and decides, per call and per
 * window, whether the page may make that call. The catalogue holds an umbrella "core" manifest,
 * whose default set names each module's default set. It also holds one "core:<module>" manifest
 * per entry of layer_modules, with an allow row and a deny row for every command. CommandAuthority
 * uses the catalogue only to tell module calls from application calls and to reject commands that
 * no row allows. The grants decide everything else.
 */
#include "context/permissions.h"

#include <algorithm>

namespace tarnwick {
namespace {

// Row names use hyphens: the verb "allow" with the command "set_title" gives "allow-set-title".
std::string row_name(std::string_view verb, std::string_view command) {
  std::string name(verb);
  name += '-';
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

std::string manifest_name(std::string_view module) {
  std::string name(kUmbrellaManifest);
  name += ':';
  name += module;
  return name;
}

// A grant holds when the call has an entry whose window list contains this window or "*". A call
// with no entry never holds.
bool grant_holds(const std::map<std::string, ResolvedCommand>& table, const std::string& call,
                 std::string_view window) {
  auto it = table.find(call);
  if (it == table.end()) return false;
  return std::any_of(it->second.windows.begin(), it->second.windows.end(),
                     [&](const std::string& w) { return w == "*" || w == window; });
}

}  // namespace

const std::vector<LayerModule>& layer_modules() {
  static const std::vector<LayerModule> modules = {
      {"app", {"identifier", "name", "version"}, {"identifier", "name", "version"}},
      {"window", {"close", "maximize", "minimize", "title", "unmaximize"}, {"title"}},
  };
  return modules;
}

PermissionCatalog build_permission_catalog() {
  PermissionCatalog catalog;

  // The umbrella manifest refers to every module's default set, window first.
  DefaultPermissionSet umbrella{"default", "", {}};
  // The umbrella set therefore lists "core:window:default" before "core:app:default".
  for (std::string_view module : {"window", "app"}) {
    umbrella.entries.push_back(manifest_name(module) + ":default");
  }
  catalog.emplace(std::string(kUmbrellaManifest), ModuleManifest{umbrella, {}, {}, std::nullopt});

  for (const LayerModule& module : layer_modules()) {
    ModuleManifest manifest;
    DefaultPermissionSet defaults{"default", "", {}};
    for (std::string_view command : module.default_commands) {
      defaults.entries.push_back(row_name("allow", command));
    }
    manifest.default_set = std::move(defaults);
    // Each command gets two rows: the allow row names it in allowed_commands and the deny row
    // names it in denied_commands. The app module, with three commands, yields six rows.
    for (std::string_view verb : {"allow", "deny"}) {
      for (std::string_view command : module.commands) {
        CommandPermission row;
        row.name = row_name(verb, command);
        (verb == "allow" ? row.allowed_commands : row.denied_commands).emplace_back(command);
        manifest.permissions.emplace(row.name, std::move(row));
      }
    }
    catalog.emplace(manifest_name(module.name), std::move(manifest));
  }
  return catalog;
}

ResolvedGrants empty_grants() {
  return ResolvedGrants{};
}

CommandAuthority::CommandAuthority(PermissionCatalog catalog, ResolvedGrants grants)
    : catalog_(std::move(catalog)), grants_(std::move(grants)) {}

Result<CommandRoute, std::string> CommandAuthority::check(std::string_view call,
                                                          std::string_view window) const {
  std::string key(call);
  // Only the text before the first colon selects the manifest, so "window:close" looks up
  // "core:window". A name with no colon, or with an unknown module, is handled as an application
  // call.
  std::size_t colon = call.find(':');
  const ModuleManifest* manifest = nullptr;
  if (colon != std::string_view::npos) {
    auto it = catalog_.find(manifest_name(call.substr(0, colon)));
    if (it != catalog_.end()) manifest = &it->second;
  }

  if (manifest == nullptr) {
    // With the flag clear, every application call passes without the grants being consulted.
    if (!grants_.app_permissions) return CommandRoute::Application;
    if (grant_holds(grants_.allowed_commands, key, window) &&
        !grant_holds(grants_.denied_commands, key, window))
      return CommandRoute::Application;
    return "command " + key + " not allowed for window " + std::string(window);
  }

  std::string command(call.substr(colon + 1));
  // A command counts as known only when some row lists it in allowed_commands; the deny lists are
  // not searched here.
  bool known =
      std::any_of(manifest->permissions.begin(), manifest->permissions.end(), [&](const auto& row) {
        const auto& allowed = row.second.allowed_commands;
        return std::find(allowed.begin(), allowed.end(), command) != allowed.end();
      });
  if (!known) return "command " + key + " not found";
  // A denial for the window wins over any allowance. It is checked first so that the message
  // reports the denial.
  if (grant_holds(grants_.denied_commands, key, window))
    return "command " + key + " denied for window " + std::string(window);
  if (!grant_holds(grants_.allowed_commands, key, window))
    return "command " + key + " not allowed for window " + std::string(window);
  return CommandRoute::Module;
}

}  // namespace tarnwick
