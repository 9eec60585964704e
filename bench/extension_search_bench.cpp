// One search of the browser's profiles for the companion extension (the page asks once a
// second), against reading the same files whole without parsing, side by side in turns. The
// profile tree is built in a temporary folder: four profiles with 40 extensions each and
// browser files beside them; the companion is in none, so every file is read and parsed.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/folder_list.h"
#include "shell/extension_finder.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string extension_id(int n) {
  std::string id(32, 'a');
  for (int i = 0; i < 32 && n > 0; ++i, n /= 16) id[31 - i] = static_cast<char>('a' + n % 16);
  return id;
}

std::string preferences(int profile) {
  std::string settings;
  for (int i = 0; i < 40; ++i) {
    if (!settings.empty()) settings += ",";
    settings += "\"" + extension_id(profile * 100 + i) +
                "\":{\"active_permissions\":{\"api\":[\"storage\",\"tabs\",\"alarms\"],"
                "\"explicit_host\":[\"https://*/*\"]},\"creation_flags\":9,\"from_webstore\":true,"
                "\"manifest\":{\"name\":\"Extension " +
                std::to_string(i) + "\",\"description\":\"" + std::string(400, 'd') +
                "\",\"version\":\"1.2.3\",\"manifest_version\":3},\"path\":\"" + extension_id(i) +
                "/1.2.3_0\",\"state\":1}";
  }
  return "{\"browser\":{\"window_placement\":{\"left\":10,\"top\":10}},\"extensions\":{"
         "\"settings\":{" +
         settings + "}},\"profile\":{\"name\":\"Person " + std::to_string(profile) + "\"}}";
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The baseline: the same listing and the same files, read whole and not parsed.
std::size_t read_everything(const std::string& base) {
  std::size_t bytes = 0;
  auto listing = tarnwick::platform::list_folder(base);
  for (const auto& entry : listing.value()) {
    for (const char* name : {"Secure Preferences", "Preferences"}) {
      std::string path = tarnwick::platform::join_path(entry, name);
      if (!tarnwick::platform::is_regular_file(path)) continue;
      if (auto text = tarnwick::platform::read_whole_file(path)) bytes += text->size();
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 200;
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
  std::filesystem::path base = mkdtemp(pattern.data());
  for (int p = 0; p < 4; ++p) {
    auto profile = base / (p == 0 ? std::string("Default") : "Profile " + std::to_string(p));
    write(profile / "Secure Preferences", preferences(p));
    write(profile / "Preferences", preferences(p + 10));
  }
  write(base / "Local State", "{}");
  std::filesystem::create_directories(base / "ShaderCache");

  std::chrono::nanoseconds searches{0}, reads{0};
  std::size_t bytes = 0;
  bool found = false;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    found |= tarnwick::find_extension_id(base.string()).has_value();
    auto t1 = Clock::now();
    bytes = read_everything(base.string());
    auto t2 = Clock::now();
    searches += t1 - t0;
    reads += t2 - t1;
  }
  std::filesystem::remove_all(base);

  std::printf("profile files: %zu bytes, %d rounds, found: %s\n", bytes, rounds,
              found ? "yes" : "no");
  std::printf("search / plain read: %.2f\n",
              static_cast<double>(searches.count()) / static_cast<double>(reads.count()));
  return found ? 1 : 0;
}
