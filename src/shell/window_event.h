#pragma once

namespace tarnwick {

// A window event as the toolkit reports it, stripped of the toolkit.
enum class WindowEvent {
  CloseRequested,
  Destroyed,
  Moved,
  Resized,
  Focused,
  Unfocused,
  Minimised,
  Other,
};

}  // namespace tarnwick
