#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tarnwick {

// One row of a module's permissions: allows or denies exactly one command.
struct CommandPermission {
  std::string name;  // "allow-<command>" or "deny-<command>", underscores as hyphens
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<std::string>> allowed_scopes;  // JSON texts
  std::optional<std::vector<std::string>> denied_scopes;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct DefaultPermissionSet {
  std::string name;
  std::string description;
  std::vector<std::string> entries;
};

struct PermissionSet {
  std::string name;
  std::string description;
  std::vector<std::string> entries;
};

struct ModuleManifest {
  std::optional<DefaultPermissionSet> default_set;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<std::string> global_scope_schema;
};

// Manifest name ("core", then "core:<module>") to manifest.
using PermissionCatalog = std::map<std::string, ModuleManifest>;

// The umbrella manifest's name; a module manifest is named "core:<module>".
inline constexpr std::string_view kUmbrellaManifest = "core";

// A command a window may call, and the windows ("*" for all) the grant holds for.
struct ResolvedCommand {
  std::vector<std::string> windows;
};

// The grants handed to the window layer. Keys are call names "<module>:<command>".
struct ResolvedGrants {
  std::map<std::string, ResolvedCommand> allowed_commands;
  std::map<std::string, ResolvedCommand> denied_commands;
  std::map<std::string, std::vector<std::string>> command_scopes;
  std::map<std::string, std::vector<std::string>> global_scopes;
  bool app_permissions = false;  // also check the application's own commands
};

// The module commands the window layer offers, by module.
struct LayerModule {
  std::string_view name;
  std::vector<std::string_view> commands;          // in ascending order
  std::vector<std::string_view> default_commands;  // the default set
};
const std::vector<LayerModule>& layer_modules();

PermissionCatalog build_permission_catalog();

// The empty grant table: the page is given no module command.
ResolvedGrants empty_grants();

enum class CommandRoute {
  Application,  // one of the program's own commands: the command handler decides
  Module,       // a module command of the window layer, granted to this window
};

// Decides whether the page of a window may make a call, from the catalogue and the grants.
class CommandAuthority {
 public:
  CommandAuthority(PermissionCatalog catalog, ResolvedGrants grants);

  // A call name "<module>:<command>" of a module in the catalogue is a module command; it passes
  // only with an allowing grant for the window and no denying one. Any other name is the
  // application's own and passes unless the application-permission flag is set.
  Result<CommandRoute, std::string> check(std::string_view call, std::string_view window) const;

  const PermissionCatalog& catalog() const { return catalog_; }
  const ResolvedGrants& grants() const { return grants_; }

 private:
  PermissionCatalog catalog_;
  ResolvedGrants grants_;
};

}  // namespace tarnwick
