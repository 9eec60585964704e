// Start-up: restores the state, starts the agent's threads, then runs the window (or, without
// one, keeps the headless agent alive).
#include <chrono>
#include <thread>

#include "agent/startup.h"
#include "platform/standard_error.h"

#ifdef TARNWICK_HAS_WINDOW
#include "window/window_run.h"
#endif

int main() {
  // The agent never exits normally, so what it writes to standard error must leave at once.
  tarnwick::platform::make_standard_error_immediate();
  tarnwick::SharedAgent agent = tarnwick::start_agent();
#ifdef TARNWICK_HAS_WINDOW
  return tarnwick::run_window_application(agent);
#else
  (void)agent;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
#endif
}
