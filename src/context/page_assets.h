#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One embedded page file: its key ("/" + path inside the page folder) and its brotli stream.
struct StoredAsset {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

enum class CspHashKind { Script, Style };

struct CspHash {
  CspHashKind kind;
  std::string source;  // 'sha256-<base64>'
};

// The page files built into the program, kept compressed; nothing is cached after a lookup.
class PageAssetTable {
 public:
  PageAssetTable(std::vector<StoredAsset> entries, std::vector<CspHash> script_hashes,
                 std::map<std::string, std::vector<CspHash>> page_hashes = {});

  // The unpacked bytes of the entry whose key equals `key` byte for byte; none when no entry has
  // that key or its stream does not unpack completely.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;

  // Every entry with its stored (compressed) bytes, in table order.
  const std::vector<StoredAsset>& list() const { return entries_; }

  // The script hashes followed by the page's own ones.
  std::vector<CspHash> hashes_of_page(std::string_view page_key) const;

 private:
  std::vector<StoredAsset> entries_;
  std::vector<CspHash> script_hashes_;
  std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes_;
};

// The table generated from the page folder at build time.
PageAssetTable embedded_page_assets();

// Unpacks a whole brotli stream; none when it is damaged, truncated or followed by extra bytes.
std::optional<std::vector<std::uint8_t>> unpack_brotli(std::span<const std::uint8_t> stored);

}  // namespace tarnwick
