/*
 * Plain data types describing the application: a parsed address, a semantic version, per-window
 * options, build, security and bundle settings, and the package information, all gathered into
 * AppConfiguration. Only Url and SemanticVersion are filled by the parsers declared here. The
 * others are set field by field, and the member defaults apply wherever a builder leaves a field
 * untouched.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tarnwick {

struct Url {
  // Lower-cased by parse_url, while `text` keeps the original spelling.
  std::string scheme;
  std::string host;
  // Empty when the authority has no colon; when present it is at most 65535.
  std::optional<std::uint16_t> port;
  // "/" when nothing follows the authority; otherwise everything from the first slash after it on.
  std::string path;
  std::string text;  // as given
};

// Parses an absolute "scheme://host[:port]/path" address.
Result<Url, std::string> parse_url(std::string_view text);

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Holds everything after the first '-' of the part before '+', so "1.0.0-a-b" gives "a-b".
  std::string pre_release;  // empty when none
  std::string build;        // empty when none
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" without leading zeros.
Result<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

struct WindowSettings {
  std::string label;
  bool create_at_start = true;
  std::string page;  // a path inside the embedded page
  std::string title;
  // Zero unless a builder sets it; the size limits and position below use std::optional, so an
  // unset value is told apart from zero.
  double width = 0;
  double height = 0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool drag_drop = true;
  bool autofill = true;
  bool link_previews = true;
  bool javascript = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool secure_scheme = false;
  bool incognito = false;
  std::optional<std::string> user_agent;
  std::optional<std::string> background_color;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
};

struct BuildSettings {
  std::string frontend_dist;  // relative to the configuration
  Url dev_url;                // only development runs use it
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::map<std::string, std::string> headers;
  std::vector<std::string> capabilities;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  std::vector<std::string> dangerous_disable_asset_csp_modification;
  bool isolation = false;
};

struct BundleSettings {
  std::vector<std::string> icons;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> schema;
  BuildSettings build;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool global_scripting_object = false;
  bool private_window_interfaces = false;
  bool gtk_application_id = false;
  bool tray_icon = false;
  std::map<std::string, std::string> plugins;
  BundleSettings bundle;
};

struct PackageInformation {
  std::string name;
  // Parsed from the same version string the configuration stores as text.
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

}  // namespace tarnwick
