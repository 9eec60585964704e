/*
 * Checks the command permission layer. CommandAuthority sends the program's own commands to the
 * application without any grant, while a "module:command" call needs a grant for the calling
 * window. The permission catalog holds an umbrella manifest plus one manifest per layer module
 * with an allow row and a deny row for each command, and it never names the program's own
 * commands. empty_grants yields a table with nothing in it. The granting helper builds grants that
 * allow one call for the given windows.
 */
#include "context/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick {
namespace {

const char* const kOwnCommands[] = {"agent_status", "abandon_focus", "open_dashboard",
                                    "extension_status", "prepare_extension_install"};

// The default window "main" matches the window passed to every check in these tests.
ResolvedGrants granting(const char* call, std::vector<std::string> windows = {"main"}) {
  ResolvedGrants grants;
  grants.allowed_commands[call] = {std::move(windows)};
  return grants;
}

// Any name that is not a command of a layer module routes to Application, including a differently
// cased name and a prefix that is not a module.
TEST(CommandAuthority, OwnCommandsPassWithTheEmptyGrants) {
  CommandAuthority authority(build_permission_catalog(), empty_grants());
  // Names the handler does not know also pass here; the handler turns them down.
  for (const char* name : {"agent_status", "abandon_focus", "open_dashboard", "extension_status",
                           "prepare_extension_install", "Agent_Status", "unknown:thing"}) {
    auto route = authority.check(name, "main");
    ASSERT_TRUE(route.ok()) << name;
    EXPECT_EQ(route.value(), CommandRoute::Application) << name;
  }
}

TEST(CommandAuthority, ModuleCommandsAreRefusedWithTheEmptyGrants) {
  CommandAuthority authority(build_permission_catalog(), empty_grants());
  // Every command of every layer module must be refused when there are no grants.
  for (const LayerModule& module : layer_modules()) {
    for (std::string_view command : module.commands) {
      std::string call = std::string(module.name) + ":" + std::string(command);
      EXPECT_FALSE(authority.check(call, "main").ok()) << call;
    }
  }
  auto refused = authority.check("window:close", "main");
  ASSERT_FALSE(refused.ok());
  // The refusal message has the form "command <call> not allowed for window <window>".
  EXPECT_EQ(refused.error(), "command window:close not allowed for window main");
}

// "*" covers any window; a denial beats an allowance for the same window; and a grant for a
// command the module does not list still does not let it through.
TEST(CommandAuthority, GrantDecidesAModuleCommand) {
  struct Case {
    const char* name;
    ResolvedGrants grants;
    const char* call;
    bool allowed;
  };
  ResolvedGrants denied = granting("window:close");
  denied.denied_commands["window:close"] = {{"main"}};
  const Case cases[] = {
      {"granted to the window", granting("window:close"), "window:close", true},
      {"granted to every window", granting("window:close", {"*"}), "window:close", true},
      {"granted to another window", granting("window:close", {"other"}), "window:close", false},
      {"another command granted", granting("window:minimize"), "window:close", false},
      {"allowed and denied", denied, "window:close", false},
      {"a command the module lacks", granting("window:explode"), "window:explode", false},
  };
  for (const Case& c : cases) {
    CommandAuthority authority(build_permission_catalog(), c.grants);
    auto route = authority.check(c.call, "main");
    EXPECT_EQ(route.ok(), c.allowed) << c.name;
    if (route.ok()) {
      // An allowed module command is routed to Module, never to Application.
      EXPECT_EQ(route.value(), CommandRoute::Module) << c.name;
    }
  }
}

// With app_permissions set, the program's own commands also need grants: the granted agent_status
// passes and the ungranted abandon_focus is refused.
TEST(CommandAuthority, ApplicationPermissionFlagPutsOwnCommandsUnderTheCheck) {
  ResolvedGrants grants = granting("agent_status");
  grants.app_permissions = true;
  CommandAuthority authority(build_permission_catalog(), grants);
  EXPECT_TRUE(authority.check("agent_status", "main").ok());
  EXPECT_FALSE(authority.check("abandon_focus", "main").ok());
}

TEST(PermissionCatalog, OneAllowingAndOneDenyingRowPerCommand) {
  PermissionCatalog catalog = build_permission_catalog();
  // One umbrella manifest plus exactly one manifest per layer module.
  ASSERT_EQ(catalog.size(), 1 + layer_modules().size());

  const ModuleManifest& umbrella = catalog.at(std::string(kUmbrellaManifest));
  EXPECT_TRUE(umbrella.permissions.empty());
  ASSERT_TRUE(umbrella.default_set.has_value());
  // The umbrella has no rows of its own; its default set lists "core:<module>:default" once for
  // each module.
  EXPECT_EQ(umbrella.default_set->entries.size(), layer_modules().size());

  for (const LayerModule& module : layer_modules()) {
    std::string name = "core:" + std::string(module.name);
    ASSERT_TRUE(catalog.count(name)) << name;
    const ModuleManifest& manifest = catalog.at(name);
    // Two rows per command, one allowing and one denying it.
    EXPECT_EQ(manifest.permissions.size(), 2 * module.commands.size()) << name;
    EXPECT_NE(std::find(umbrella.default_set->entries.begin(), umbrella.default_set->entries.end(),
                        name + ":default"),
              umbrella.default_set->entries.end());
    for (std::string_view command : module.commands) {
      // Row names replace underscores with hyphens, so a command "a_b" gets the rows "allow-a-b"
      // and "deny-a-b", while the rows themselves name "a_b".
      std::string hyphenated(command);
      std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
      const CommandPermission& allow = manifest.permissions.at("allow-" + hyphenated);
      const CommandPermission& deny = manifest.permissions.at("deny-" + hyphenated);
      EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{std::string(command)});
      EXPECT_TRUE(allow.denied_commands.empty());
      EXPECT_EQ(deny.denied_commands, std::vector<std::string>{std::string(command)});
      EXPECT_TRUE(deny.allowed_commands.empty());
    }
    // Allowing rows sort before denying rows.
    bool seen_deny = false;
    for (const auto& [row, permission] : manifest.permissions) {
      if (row.starts_with("deny-")) seen_deny = true;
      // Once any deny row has been seen, no allow row may follow it in iteration order.
      EXPECT_FALSE(seen_deny && row.starts_with("allow-")) << row;
    }
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->name, "default");
    // A module's default set may hold only allow rows that exist in the same manifest.
    for (const std::string& entry : manifest.default_set->entries) {
      EXPECT_TRUE(entry.starts_with("allow-") && manifest.permissions.count(entry)) << entry;
    }
  }
}

// Neither row names nor the command lists of any row may mention one of the program's own
// commands.
TEST(PermissionCatalog, NamesNoneOfTheProgramsOwnCommands) {
  for (const auto& [name, manifest] : build_permission_catalog()) {
    for (const auto& [row, permission] : manifest.permissions) {
      for (const char* own : kOwnCommands) {
        std::string hyphenated(own);
        std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
        EXPECT_EQ(row.find(hyphenated), std::string::npos) << row;
        for (const auto& c : permission.allowed_commands) EXPECT_NE(c, own);
        for (const auto& c : permission.denied_commands) EXPECT_NE(c, own);
      }
    }
  }
}

TEST(ResolvedGrants, TheProgramsTableIsEmpty) {
  ResolvedGrants grants = empty_grants();
  EXPECT_TRUE(grants.allowed_commands.empty());
  EXPECT_TRUE(grants.denied_commands.empty());
  EXPECT_TRUE(grants.command_scopes.empty());
  EXPECT_TRUE(grants.global_scopes.empty());
  EXPECT_FALSE(grants.app_permissions);
}

}  // namespace
}  // namespace tarnwick
