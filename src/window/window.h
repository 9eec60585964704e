#pragma once

// The window layer: one window per WindowSettings of the context, its page served from the
// embedded table, the page's command bridge and the window's events. Toolkit-neutral; the GTK
// build lives in window_gtk.cpp.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>

#include "core/result.h"
#include "shell/window_event.h"

namespace tarnwick {
struct Context;
}

namespace tarnwick::window {

// Values the handlers fetch by type; one registration per type.
class ManagedState {
 public:
  // False when a value of that type is already registered (the first one stays).
  template <class T>
  bool manage(T value) {
    return values_.emplace(std::type_index(typeid(T)), std::make_shared<std::any>(std::move(value)))
        .second;
  }
  // None when no value of that type is registered.
  template <class T>
  const T* get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::any_cast<T>(it->second.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<std::any>> values_;
};

// A command call from a window's page.
struct PageCall {
  std::string command;
  std::string args_json;  // the page's argument object as JSON text
  std::string window;     // the label of the calling window
};

// The answer to a call: on success `text` is the JSON result, otherwise the error text.
struct CallAnswer {
  bool ok = true;
  std::string text;
};
using CallResponder = std::function<void(CallAnswer)>;

// Answers one call of the application's own commands: true when handled, after calling the
// responder exactly once; false when the name is not one of them.
using CommandHandler =
    std::function<bool(const ManagedState&, const PageCall&, const CallResponder&)>;

enum class EventVerdict { Proceed, PreventClose };

// Called on the window thread for every event of a window; PreventClose cancels a close request.
using WindowEventHandler =
    std::function<EventVerdict(const ManagedState&, std::string_view window, WindowEvent)>;

// Collects what the application runs with, then runs it.
class AppBuilder {
 public:
  template <class T>
  AppBuilder& manage(T value) {
    state_.manage(std::move(value));
    return *this;
  }
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& invoke_handler(CommandHandler handler);

  // Creates the context's windows and runs the event loop on this thread until the last window
  // has closed. The error text when the toolkit cannot start or a window cannot be made (for
  // example without a display). An exception escaping a handler (such as a poisoned state lock)
  // stops the window thread: its text goes to standard error and the process exits with 101.
  Result<std::monostate, std::string> run(Context context);

 private:
  ManagedState state_;
  WindowEventHandler events_;
  CommandHandler commands_;
};

}  // namespace tarnwick::window
