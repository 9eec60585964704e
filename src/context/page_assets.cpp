/*
 * Keeps the page files as brotli-compressed entries and unpacks one on each lookup. It also hands
 * out content-security hashes: the common script hashes followed by any of the page's own.
 * embedded_page_assets builds the table from the tables embedded at build time.
 */
#include "context/page_assets.h"

#include <brotli/decode.h>

#include <memory>

#include "context/embedded_data.h"

namespace tarnwick {

PageAssetTable::PageAssetTable(std::vector<StoredAsset> entries, std::vector<CspHash> script_hashes,
                               std::map<std::string, std::vector<CspHash>> page_hashes)
    : entries_(std::move(entries)), script_hashes_(std::move(script_hashes)) {
  for (auto& [key, hashes] : page_hashes) page_hashes_.emplace(key, std::move(hashes));
}

std::optional<std::vector<std::uint8_t>> PageAssetTable::lookup(std::string_view key) const {
  // Linear search: the first entry with the key wins, and a corrupt entry yields none just as a
  // missing key does.
  for (const StoredAsset& entry : entries_) {
    if (entry.key == key) return unpack_brotli(entry.stored);
  }
  return std::nullopt;
}

std::vector<CspHash> PageAssetTable::hashes_of_page(std::string_view page_key) const {
  std::vector<CspHash> out = script_hashes_;
  if (auto it = page_hashes_.find(page_key); it != page_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> unpack_brotli(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_in = stored.size();
  // Output comes out in 16 KiB pieces, each appended before the result is checked.
  std::uint8_t chunk[16384];
  for (;;) {
    std::uint8_t* next_out = chunk;
    std::size_t avail_out = sizeof chunk;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not what was stored.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    // Only a full output buffer loops. All stored bytes were given at the start, so a request for
    // more input cannot be met.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // An error, or input that ends before the stream does.
    return std::nullopt;
  }
}

PageAssetTable embedded_page_assets() {
  std::vector<StoredAsset> entries;
  for (const embedded::StoredFile& f : embedded::page_files()) {
    entries.push_back({f.key, {f.data, f.size}});
  }
  std::vector<CspHash> scripts;
  for (const char* source : embedded::script_hashes()) {
    scripts.push_back({CspHashKind::Script, source});
  }
  // Built with the shared script hashes only; no per-page hashes are given.
  return PageAssetTable(std::move(entries), std::move(scripts));
}

}  // namespace tarnwick
