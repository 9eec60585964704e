/*
 * Maps a request path to a page-asset key and its unpacked bytes, and a key to a content type.
 * resolve_page_request passes each candidate path through page_key_of before asking the table, so
 * every lookup key starts with "/" and has no empty components.
 */
#include "context/page_request.h"

#include <array>
#include <utility>

#include "core/ascii.h"

namespace tarnwick {

std::string page_key_of(std::string_view path) {
  // Skipping empty parts turns "a//b/" into "/a/b". A path of only slashes leaves the key empty,
  // and an empty key becomes "/".
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string key;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) {
      key += '/';
      key += part;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return key.empty() ? std::string("/") : key;
}

std::optional<PageFile> resolve_page_request(const PageAssetTable& table, std::string_view path) {
  // An empty path asks for the root index directly.
  std::string p = path.empty() ? std::string("index.html") : std::string(path);
  // For example, "docs" tries "/docs", then "/docs.html", then "/docs/index.html", then
  // "/index.html". Because the last try is the root index, an unknown path gets "/index.html"
  // whenever that entry unpacks.
  const std::array<std::string, 4> tries = {p, p + ".html", p + "/index.html", "index.html"};
  for (const std::string& attempt : tries) {
    std::string key = page_key_of(attempt);
    if (auto bytes = table.lookup(key)) return PageFile{std::move(key), std::move(*bytes)};
  }
  return std::nullopt;
}

std::string_view content_type_of(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},   {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},    {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},   {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},  {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  };
  // Only the last name component counts, so a dot in a folder name, as in "/v1.2/readme", gives no
  // extension.
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // The extension keeps its dot and is lower-cased, so "/A.PNG" matches ".png".
    const std::string ext = ascii_lower(name.substr(dot));
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  // A name without a dot, or with an extension that is not listed, falls back to this type.
  return "application/octet-stream";
}

}  // namespace tarnwick
