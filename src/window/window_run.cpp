/*
 * Connects the shared agent to the window layer and runs it. The agent becomes managed state,
 * window events go through the close guard, and page calls go to the command handlers, whose
 * answers return through the layer's responder. The context is built first on its own named thread
 * with a larger stack, then the window runs on the calling thread. Any failure is printed to
 * standard error and gives exit code 101.
 */
#include "window/window_run.h"

#include <cstdio>
#include <optional>
#include <string>

#include "context/context.h"
#include "platform/named_thread.h"
#include "shell/close_guard.h"
#include "shell/commands.h"
#include "window/window.h"

namespace tarnwick {
namespace {

// 8 MiB for the context-creation thread; the message at start-up failure states the same size.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

int run_window_application(SharedAgent agent) {
  window::AppBuilder builder;
  builder.manage(std::move(agent));
  // Every window event reaches on_close_requested, and only its Veto stops a close.
  builder.on_window_event(
      [](const window::ManagedState& state, std::string_view, WindowEvent event) {
        CloseVerdict verdict = on_close_requested(event, state.get<SharedAgent>());
        return verdict == CloseVerdict::Veto ? window::EventVerdict::PreventClose
                                             : window::EventVerdict::Proceed;
      });
  builder.invoke_handler([](const window::ManagedState& state, const window::PageCall& call,
                            const window::CallResponder& respond) {
    // The returned flag reports whether the command was handled; false makes the layer answer
    // "command … not found".
    return invoke_handler(call.command, call.args_json, state.get<SharedAgent>(),
                          [&respond](CommandAnswer answer) {
                            respond({answer.ok, std::move(answer.text)});
                          });
  });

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

  // The context is used only after the thread reported success.
  auto ran = builder.run(std::move(*context));
  if (!ran) {
    print_line("error while running Tarnwick: " + ran.error());
    return 101;
  }
  return 0;
}

}  // namespace tarnwick
