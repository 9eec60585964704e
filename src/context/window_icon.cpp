/*
 * Wraps the build-time icon pixels and size in a span, without copying the bytes.
 */
#include "context/window_icon.h"

#include "context/embedded_data.h"

namespace tarnwick {

WindowIcon embedded_window_icon() {
  return {{embedded::kIconPixels, sizeof embedded::kIconPixels},
          embedded::kIconWidth,
          embedded::kIconHeight};
}

}  // namespace tarnwick
