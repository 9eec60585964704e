/*
 * Registers the agent state and the shell's two handlers with the window toolkit, builds the page
 * context on a dedicated thread with a large stack, then runs the event loop. Window events are
 * translated to the toolkit-neutral enum and asked for a close verdict. Page calls go to
 * invoke_handler, and their answers are copied into the toolkit's responder. A failure at creation
 * or while running prints one line to standard error and returns 101.
 */
#include "shell/window_run.h"

#include <cstdio>
#include <optional>
#include <string>

#include "context/context.h"
#include "platform/named_thread.h"
#include "platform/window.h"
#include "shell/close_guard.h"
#include "shell/commands.h"

namespace tarnwick {
namespace {

// 8 MiB, the size named in the message printed when the thread cannot start.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

WindowEvent to_window_event(platform::WindowEventKind kind) {
  switch (kind) {
    case platform::WindowEventKind::CloseRequested:
      return WindowEvent::CloseRequested;
    case platform::WindowEventKind::Destroyed:
      return WindowEvent::Destroyed;
    case platform::WindowEventKind::Moved:
      return WindowEvent::Moved;
    case platform::WindowEventKind::Resized:
      return WindowEvent::Resized;
    case platform::WindowEventKind::Focused:
      return WindowEvent::Focused;
    case platform::WindowEventKind::Unfocused:
      return WindowEvent::Unfocused;
    case platform::WindowEventKind::Minimised:
      return WindowEvent::Minimised;
  }
  // Any kind not listed above becomes Other, which on_close_requested allows without touching the
  // state.
  return WindowEvent::Other;
}

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

int run_window_application(SharedAgent agent) {
  platform::AppBuilder builder;
  builder.manage(std::move(agent));
  builder.on_window_event(
      [](const platform::ManagedState& state, std::string_view, platform::WindowEventKind kind) {
        CloseVerdict verdict = on_close_requested(to_window_event(kind), state.get<SharedAgent>());
        return verdict == CloseVerdict::Veto ? platform::EventVerdict::PreventClose
                                             : platform::EventVerdict::Proceed;
      });
  builder.invoke_handler([](const platform::ManagedState& state, const platform::PageCall& call,
                            const platform::CallResponder& respond) {
    return invoke_handler(call.command, call.args_json, state.get<SharedAgent>(),
                          [&respond](CommandAnswer answer) {
                            respond({answer.ok, std::move(answer.text)});
                          });
  });

  // Filled on the named thread and dereferenced only after run_on_named_thread reports success.
  std::optional<Context> context;
  auto built = platform::run_on_named_thread("context-create", kContextStack, [&context] {
    context.emplace(run_context_creation(embedded_page_assets()));
  });
  if (!built) {
    print_line(built.error() == platform::ThreadFault::CannotStart
                   ? "unable to create thread with 8MiB stack"
                   : "the generated context failed during its creation");
    return 101;
  }

  // run takes the context by move and returns only when the event loop ends; 0 is the normal exit
  // code.
  auto ran = builder.run(std::move(*context));
  if (!ran) {
    print_line("error while running Tarnwick: " + ran.error());
    return 101;
  }
  return 0;
}

}  // namespace tarnwick
