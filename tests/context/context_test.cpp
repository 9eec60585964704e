/*
 * Checks the application context built from the embedded page assets against literal expectations.
 * It covers the configuration, the single main window, and the package metadata. It also checks
 * that run_context_creation takes over the asset table and starts with a command authority that
 * grants nothing. Further tests cover the raw icon pixels, checked against an external decoder
 * when one is installed, and the accept and reject rules of the semantic-version and URL parsers.
 */
#include "context/context.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace tarnwick {
namespace {

TEST(GenerateContext, IdentityWindowAndPackage) {
  Context context = generate_context(embedded_page_assets());
  const AppConfiguration& config = context.config;
  EXPECT_EQ(config.product_name, "Tarnwick");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.tarnwick.agent");
  EXPECT_FALSE(config.main_binary_name.has_value());
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  EXPECT_EQ(config.build.dev_url.scheme, "http");
  EXPECT_EQ(config.build.dev_url.host, "127.0.0.1");
  // The port is optional, so it is compared as a wrapped value; an absent port would not equal
  // 1420.
  EXPECT_EQ(config.build.dev_url.port, std::optional<std::uint16_t>(1420));
  EXPECT_FALSE(config.security.csp.has_value());
  EXPECT_FALSE(config.security.dev_csp.has_value());
  EXPECT_TRUE(config.security.headers.empty());
  EXPECT_TRUE(config.security.capabilities.empty());
  EXPECT_FALSE(config.global_scripting_object);
  EXPECT_FALSE(config.tray_icon);
  EXPECT_TRUE(config.plugins.empty());
  // The icons are compared as a vector, so their order is checked as well.
  EXPECT_EQ(config.bundle.icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.ico"}));

  // ASSERT instead of EXPECT, so that windows[0] is never read from an empty list.
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowSettings& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create_at_start);
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Tarnwick");
  EXPECT_EQ(w.width, 780);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.min_width, std::optional<double>(360));
  EXPECT_EQ(w.min_height, std::optional<double>(520));
  EXPECT_FALSE(w.max_width.has_value() || w.max_height.has_value());
  EXPECT_FALSE(w.x.has_value() || w.y.has_value());
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.visible && w.focus && w.javascript);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.secure_scheme);
  EXPECT_FALSE(w.user_agent.has_value());

  EXPECT_EQ(context.package.name, "Tarnwick");
  EXPECT_EQ(context.package.authors, "Tarnwick");
  EXPECT_EQ(context.package.description, "Tarnwick Desktop Agent");
  EXPECT_EQ(context.package.package_name, "tarnwick-desktop");
  // The package version is config.version "0.1.0" split into its numeric parts, with empty
  // pre-release and build parts.
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 1u);
  EXPECT_EQ(context.package.version.patch, 0u);
  EXPECT_TRUE(context.package.version.pre_release.empty());
  EXPECT_TRUE(context.package.version.build.empty());
  EXPECT_FALSE(context.app_icon_file.has_value());
}

TEST(GenerateContext, OwnsTheTableAndGrantsNothing) {
  PageAssetTable table = embedded_page_assets();
  // The entry count is taken before the move, because the table is left moved-from afterwards.
  std::size_t entries = table.list().size();
  Context context = run_context_creation(std::move(table));
  // Asserted first, because the next line dereferences the asset pointer.
  ASSERT_NE(context.assets, nullptr);
  EXPECT_EQ(context.assets->list().size(), entries);
  // With no grants, a module command such as window:close is refused while the program's own
  // agent_status still passes.
  EXPECT_TRUE(context.authority.grants().allowed_commands.empty());
  EXPECT_FALSE(context.authority.check("window:close", "main").ok());
  EXPECT_TRUE(context.authority.check("agent_status", "main").ok());
}

TEST(WindowIcon, RawPixelsOfTheIconImage) {
  WindowIcon icon = embedded_window_icon();
  EXPECT_EQ(icon.width, 256u);
  EXPECT_EQ(icon.height, 256u);
  // 262144 = 256 × 256 × 4: one byte each for red, green, blue and alpha per pixel.
  ASSERT_EQ(icon.pixels.size(), 262144u);

  // An independent decoder of the same image, when the machine has one.
  std::filesystem::path png = std::filesystem::path(TARNWICK_SOURCE_DIR) / "icons" / "icon.png";
  // convert writes the image as raw 8-bit RGBA to stdout and discards stderr; the single quotes
  // pass the path to the shell as one word.
  std::string command = "convert '" + png.string() + "' -depth 8 rgba:- 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  // popen runs a shell, so it succeeds even when convert is missing; a missing tool only shows up
  // in the exit status and the empty output.
  ASSERT_NE(pipe, nullptr);
  std::vector<std::uint8_t> decoded;
  std::uint8_t buf[65536];
  // Reads until fread returns 0, which happens at end of output or on error.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
    decoded.insert(decoded.end(), buf, buf + n);
  int status = pclose(pipe);
  // The test is skipped rather than failed when the tool cannot produce the image.
  if (status != 0 || decoded.empty()) GTEST_SKIP() << "ImageMagick's convert is not available";
  ASSERT_EQ(decoded.size(), icon.pixels.size());
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), icon.pixels.begin()));
}

TEST(ParseSemanticVersion, AcceptsAndRejects) {
  auto full = parse_semantic_version("1.22.333-rc.1+build.7");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full.value().major, 1u);
  EXPECT_EQ(full.value().minor, 22u);
  EXPECT_EQ(full.value().patch, 333u);
  EXPECT_EQ(full.value().pre_release, "rc.1");
  EXPECT_EQ(full.value().build, "build.7");
  for (const char* bad :
       {"", "0.1", "0.1.0.0", "01.1.0", "0.1.x", "0.1.0-", "0.1.0+", "a.b.c", "0..1", "-1.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad).ok()) << bad;
  }
}

TEST(ParseUrl, AcceptsAndRejects) {
  auto url = parse_url("http://127.0.0.1:1420/");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url.value().path, "/");
  // The rejected forms are: empty, no scheme, no host, an empty host before the port, a port above
  // 65535, a non-numeric port, and a space in the scheme.
  for (const char* bad : {"", "127.0.0.1:1420", "http://", "http://:80/", "http://host:99999/",
                          "http://host:x/", "ht tp://host/"}) {
    EXPECT_FALSE(parse_url(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tarnwick
