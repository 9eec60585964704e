#pragma once

#include <memory>
#include <optional>
#include <string>

#include "context/app_configuration.h"
#include "context/page_assets.h"
#include "context/permissions.h"
#include "context/window_icon.h"

namespace tarnwick {

// The fixed value the window layer starts with; built once per start, never changed.
struct Context {
  AppConfiguration config;
  PackageInformation package;
  std::optional<std::string> app_icon_file;  // none
  WindowIcon default_window_icon;
  CommandAuthority authority;
  std::unique_ptr<PageAssetTable> assets;
};

// Assembles the context; takes ownership of the table. Throws std::runtime_error when a fixed
// value does not parse, which stops the context thread.
Context generate_context(PageAssetTable assets);

// The body of the context thread.
Context run_context_creation(PageAssetTable assets);

}  // namespace tarnwick
