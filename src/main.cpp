// Start-up: restores the state, starts the agent's threads, then runs the window (or, without
// one, keeps the headless agent alive).
#include <chrono>
#include <cstdio>
#include <thread>

#include "agent/startup.h"

#if defined(TARNWICK_HAS_WINDOW) && __has_include("shell/window_run.h")
#include "shell/window_run.h"
#define TARNWICK_RUN_WINDOW 1
#endif

int main() {
  // The one line on standard error must reach a file or a pipe at once: the Windows C runtime
  // buffers the stream fully unless it is a console, and the agent never exits normally.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  tarnwick::SharedAgent agent = tarnwick::start_agent();
#ifdef TARNWICK_RUN_WINDOW
  return tarnwick::run_window_application(agent);
#else
  (void)agent;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
#endif
}
