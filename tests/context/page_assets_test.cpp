/*
 * Checks the embedded page-asset table against the page folder on disk. It confirms that every
 * entry is stored brotli-compressed and unpacked into a fresh buffer on each lookup, and that
 * damaged entries read as missing. It checks the script hash recorded for the page, how
 * resolve_page_request maps request paths to keys with fallbacks, and how content_type_of picks a
 * type by extension. StagedTable copies compressed entries out of the real table so that small
 * tables with damaged or missing entries can be built.
 */
#include "context/page_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "context/page_request.h"
#include "context/sha256.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

const fs::path kDist = fs::path(TARNWICK_SOURCE_DIR) / "dist";

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator copies every byte without skipping whitespace; a file that cannot be
  // opened yields an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> keys_of(const PageAssetTable& table) {
  std::set<std::string> keys;
  for (const StoredAsset& e : table.list()) keys.emplace(e.key);
  return keys;
}

// Table keys are "/" plus the generic path relative to the page folder; hidden files are left out,
// and a missing folder means the table must be empty.
TEST(EmbeddedPage, EveryFileOfThePageFolderUnpacksToItsExactBytes) {
  PageAssetTable table = embedded_page_assets();
  std::set<std::string> on_disk;
  if (fs::is_directory(kDist)) {
    for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
      std::string rel = fs::relative(entry.path(), kDist).generic_string();
      // The first test catches a leading hidden component; "/." catches any later one.
      bool hidden = rel.starts_with('.') || rel.find("/.") != std::string::npos;
      if (entry.is_regular_file() && !hidden) on_disk.insert("/" + rel);
    }
  }
  EXPECT_EQ(keys_of(table), on_disk);
  for (const std::string& key : on_disk) {
    auto bytes = table.lookup(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    // The leading slash is stripped first, because joining an absolute path with / would replace
    // kDist instead of extending it.
    EXPECT_EQ(*bytes, read_bytes(kDist / key.substr(1))) << key;
  }
}

TEST(EmbeddedPage, HoldsThePageItsScriptAndItsStyleSheet) {
  std::set<std::string> keys = keys_of(embedded_page_assets());
  for (const char* key :
       {"/index.html", "/assets/index-DUMJYGEt.js", "/assets/index-CZtztw2-.css"}) {
    EXPECT_TRUE(keys.count(key)) << key;
  }
}

// The recorded hash must be taken over the unpacked script bytes, not over the compressed stored
// bytes.
TEST(EmbeddedPage, ScriptHashIsTheDigestOfTheUnpackedScript) {
  PageAssetTable table = embedded_page_assets();
  auto script = table.lookup("/assets/index-DUMJYGEt.js");
  ASSERT_TRUE(script.has_value());
  std::vector<CspHash> hashes = table.hashes_of_page("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, CspHashKind::Script);
  EXPECT_EQ(hashes[0].source, script_hash_source(*script));
  // 53 = 8 characters of "'sha256-" + 44 base64 characters for the 32-byte digest + 1 closing
  // quote.
  EXPECT_EQ(hashes[0].source.size(), 53u);
  EXPECT_TRUE(hashes[0].source.starts_with("'sha256-"));
  EXPECT_TRUE(hashes[0].source.ends_with("='"));
}

TEST(EmbeddedPage, EntriesAreStoredCompressed) {
  PageAssetTable table = embedded_page_assets();
  for (const StoredAsset& e : table.list()) {
    auto unpacked = unpack_brotli(e.stored);
    ASSERT_TRUE(unpacked.has_value()) << e.key;
    // Each stored entry must be strictly smaller than its unpacked bytes.
    EXPECT_LT(e.stored.size(), unpacked->size()) << e.key;
  }
}

// A table of its own made from the real entries, so that damage can be staged.
class StagedTable : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp before the dereference below runs, and gtest then skips the
  // test body.
  void SetUp() override {
    PageAssetTable real = embedded_page_assets();
    for (const StoredAsset& e : real.list()) {
      if (e.key == "/index.html") index_ = {e.stored.begin(), e.stored.end()};
      if (e.key == "/assets/index-DUMJYGEt.js") script_ = {e.stored.begin(), e.stored.end()};
    }
    ASSERT_FALSE(index_.empty());
    ASSERT_FALSE(script_.empty());
    index_bytes_ = *unpack_brotli(index_);
  }
  std::vector<std::uint8_t> index_, script_, index_bytes_;
};

// A missing final byte, half a stream, an extra byte after a complete stream, bytes that are not a
// stream, and empty input all make lookup give none.
TEST_F(StagedTable, DamagedEntriesGiveNone) {
  std::vector<std::uint8_t> truncated(script_.begin(), script_.end() - 1);
  std::vector<std::uint8_t> half(script_.begin(), script_.begin() + script_.size() / 2);
  std::vector<std::uint8_t> trailing = script_;
  trailing.push_back(0);
  std::vector<std::uint8_t> garbage(64, 0xff);
  std::vector<std::uint8_t> empty;
  const std::pair<const char*, std::vector<std::uint8_t>*> cases[] = {
      {"/truncated.js", &truncated}, {"/half.js", &half},   {"/trailing.js", &trailing},
      {"/garbage.js", &garbage},     {"/empty.js", &empty},
  };
  std::vector<StoredAsset> entries;
  for (const auto& [key, bytes] : cases) entries.push_back({key, *bytes});
  PageAssetTable table(entries, {});
  for (const auto& [key, bytes] : cases) EXPECT_FALSE(table.lookup(key).has_value()) << key;
}

// lookup does no case folding, trimming, prefixing or slash collapsing; only the exact key
// matches.
TEST_F(StagedTable, KeysAreComparedExactly) {
  PageAssetTable table({{"/index.html", index_}}, {});
  EXPECT_TRUE(table.lookup("/index.html").has_value());
  for (const char* key : {"/INDEX.html", "/Index.html", "index.html", "/index.html ", "/index.htm",
                          "//index.html", ""}) {
    EXPECT_FALSE(table.lookup(key).has_value()) << '"' << key << '"';
  }
}

// Overwriting the returned buffer must not change what the next lookup returns.
TEST_F(StagedTable, EveryLookupUnpacksAFreshBuffer) {
  PageAssetTable table({{"/index.html", index_}}, {});
  auto first = table.lookup("/index.html");
  ASSERT_TRUE(first.has_value());
  first->assign(3, 'x');
  EXPECT_EQ(*table.lookup("/index.html"), index_bytes_);
}

// The cases show the resolution order: an empty path or "/" maps to the page; a missing leading
// slash is added and repeated slashes are collapsed; then ".html" is appended, then "/index.html";
// finally the page itself is returned. A damaged entry counts as missing.
TEST_F(StagedTable, RequestPathFallBacks) {
  std::vector<std::uint8_t> broken(10, 0xff);
  PageAssetTable table({{"/index.html", index_},
                        {"/assets/index-DUMJYGEt.js", script_},
                        {"/about.html", index_},
                        {"/docs/index.html", index_},
                        {"/broken.js", broken}},
                       {});
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/assets/index-DUMJYGEt.js", "/assets/index-DUMJYGEt.js"},
      {"/assets//index-DUMJYGEt.js", "/assets/index-DUMJYGEt.js"},
      {"/about", "/about.html"},      // ".html" appended
      {"/docs", "/docs/index.html"},  // "/index.html" appended
      {"/docs/", "/docs/index.html"},
      {"/assets/index-missing.js", "/index.html"},   // the page itself at the last try
      {"/ASSETS/index-DUMJYGEt.js", "/index.html"},  // case differs: not the script
      {"/broken.js", "/index.html"},                 // damaged entry: as if missing
  };
  for (const Case& c : cases) {
    auto file = resolve_page_request(table, c.path);
    ASSERT_TRUE(file.has_value()) << c.path;
    EXPECT_EQ(file->key, c.key) << c.path;
  }
}

// Without /index.html there is no final fallback, so misses, even the empty path, give none.
TEST_F(StagedTable, NotFoundWithoutThePage) {
  PageAssetTable table({{"/assets/index-DUMJYGEt.js", script_}}, {});
  EXPECT_FALSE(resolve_page_request(table, "/missing.css").has_value());
  EXPECT_FALSE(resolve_page_request(table, "").has_value());
  EXPECT_TRUE(resolve_page_request(table, "/assets/index-DUMJYGEt.js").has_value());
}

TEST(PageRequest, TheRealPageServesItsRoutes) {
  PageAssetTable table = embedded_page_assets();
  auto root = resolve_page_request(table, "/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->key, "/index.html");
  EXPECT_EQ(root->bytes, read_bytes(kDist / "index.html"));
}

// Only the extension of the last path component counts, and it is matched without regard to case;
// a name without an extension gets application/octet-stream.
TEST(PageRequest, ContentTypeByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-DUMJYGEt.js", "text/javascript"},
      {"/assets/index-CZtztw2-.css", "text/css"},
      {"/ASSETS/APP.JS", "text/javascript"},
      {"/icon.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/README", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_of(key), type) << key;
}

}  // namespace
}  // namespace tarnwick
