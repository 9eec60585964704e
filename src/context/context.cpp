/*
 * Builds the fixed start-up context from hard-coded product identity, one main window, the
 * development address and icons. It adds the package information, the permission authority and the
 * page assets the caller hands over.
 */
#include "context/context.h"

#include <stdexcept>

namespace tarnwick {
namespace {

template <class T>
T parsed_or_throw(Result<T, std::string> r, const char* what) {
  // A failure reads as the label, a colon and the parser's message, e.g. "package version: invalid
  // version number".
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error());
  return std::move(r).value();
}

}  // namespace

Context generate_context(PageAssetTable assets) {
  std::string product_name = "Tarnwick";
  std::string version = "0.1.0";
  std::string identifier = "com.tarnwick.agent";

  WindowSettings main;
  main.label = "main";
  main.create_at_start = true;
  main.page = "index.html";
  main.title = product_name;
  main.width = 780;
  main.height = 720;
  main.min_width = 360;
  main.min_height = 520;

  AppConfiguration config;
  config.product_name = product_name;
  config.version = version;
  config.identifier = identifier;
  config.build.dev_url =
      parsed_or_throw(parse_url("http://127.0.0.1:1420/"), "development address");
  config.build.frontend_dist = "../dist";
  config.windows.push_back(std::move(main));
  config.bundle.icons = {"icons/icon.png", "icons/icon.ico"};

  auto owned_assets = std::make_unique<PageAssetTable>(std::move(assets));

  // The version is parsed from the same string the configuration stores, so the two cannot
  // disagree; "0.1.0" gives 0, 1 and 0.
  PackageInformation package{
      "Tarnwick",         parsed_or_throw(parse_semantic_version(version), "package version"),
      "Tarnwick",         "Tarnwick Desktop Agent",
      "tarnwick-desktop",
  };

  CommandAuthority authority(build_permission_catalog(), empty_grants());

  return Context{std::move(config),      std::move(package),   std::nullopt,
                 embedded_window_icon(), std::move(authority), std::move(owned_assets)};
}

Context run_context_creation(PageAssetTable assets) {
  return generate_context(std::move(assets));
}

}  // namespace tarnwick
