#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/page_assets.h"

namespace tarnwick {

struct PageFile {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

// The file that answers a request path of the window's page: the path's own key, then the path
// with ".html", then with "/index.html", then "index.html"; none when all of them miss.
std::optional<PageFile> resolve_page_request(const PageAssetTable& table, std::string_view path);

// The key a request path names: one leading "/" dropped, empty components skipped, joined by "/"
// behind a leading "/".
std::string page_key_of(std::string_view path);

// The content type of a page file, from its extension.
std::string_view content_type_of(std::string_view key);

}  // namespace tarnwick
