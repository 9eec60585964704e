#pragma once

// The tables that the build writes from the page folder and the icon image.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::embedded {

struct StoredFile {
  const char* key;
  const std::uint8_t* data;
  std::size_t size;
};

std::span<const StoredFile> page_files();
std::span<const char* const> script_hashes();

inline constexpr std::uint32_t kIconWidth = 256;
inline constexpr std::uint32_t kIconHeight = 256;
extern const std::uint8_t kIconPixels[kIconWidth * kIconHeight * 4];

}  // namespace tarnwick::embedded
