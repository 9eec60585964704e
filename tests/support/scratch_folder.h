#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "support/test_env.h"

namespace tarnwick::testing {

// A fresh folder below the system's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix = "tarnwick-test-") {
    static std::mt19937_64 random{std::random_device{}()};
    const auto base = std::filesystem::temp_directory_path();
    // create_directory reports whether it made the folder, so two tests never share one.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate = base / (prefix + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate.string();
    }
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes the bytes, creating the missing parent folders.
inline void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Appends the bytes at the file's end, creating the file when missing; false when it cannot.
inline bool append_to_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(std::filesystem::path(std::u8string(path.begin(), path.end())),
                    std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A shell script that writes its argument count and then each argument on a line of its own
// to `record`; the record appears whole (written aside, then renamed).
inline void write_recording_script(const std::string& path, const std::string& record,
                                   bool executable = true) {
  write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + ".$$'\nmv '" + record +
                       ".$$' '" + record + "'\n");
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// The file's text once it exists; none when it has not appeared within five seconds.
inline std::optional<std::string> wait_for_file(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (auto text = read_file(path)) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Sets or unsets environment variables for one test and restores them afterwards.
class EnvOverride {
 public:
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    set_env(name, value);
  }
  ~EnvOverride() {
    for (auto& [name, value] : saved_) set_env(name, value);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tarnwick::testing
