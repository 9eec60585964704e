#pragma once

#include <cstdint>
#include <span>

namespace tarnwick {

// The default window icon: rows top first, each pixel red, green, blue, alpha (not premultiplied).
struct WindowIcon {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The icon decoded from icons/icon.png at build time; the pixels stay in read-only data.
WindowIcon embedded_window_icon();

}  // namespace tarnwick
