#include "agent/startup.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/http/http_server.h"
#include "agent/scanner.h"
#include "agent/session_mode.h"
#include "agent/storage.h"
#include "platform/files.h"
#include "platform/process_self.h"
#include "platform/socket.h"

namespace tarnwick {

void prepare_agent_process() {
  // Every connection and every child's pipes take a descriptor.
  platform::raise_open_file_limit();
  // A save past a file-size limit then fails like any other write, and is ignored.
  platform::ignore_file_size_signal();
  // A rule may name the terminal the agent was started from; ending it must not end the agent.
  platform::keep_running_after_hang_up();
}

AgentState restore_state(const DataFolder& folder, TimeMs now) {
  remove_leftover_temp_files(folder);
  AgentState state = load_state(folder).value_or(default_state());
  if (state.activeSession && session_ended(*state.activeSession, now)) state.activeSession.reset();
  state.enforce = enforcing(state.activeSession, now);
  return state;
}

bool spawn_server_thread(const SharedAgent& agent) {
  try {
    std::thread([agent] { run_http_server(agent); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool spawn_scanner_thread(const SharedAgent& agent) {
  try {
    std::thread([agent] { scanner_loop(agent); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

SharedAgent start_agent() {
  prepare_agent_process();
  SharedAgent agent(restore_state(DataFolder{}, now_ms()));
  if (!spawn_server_thread(agent) || !spawn_scanner_thread(agent)) {
    std::fputs("failed to spawn thread\n", stderr);
    std::exit(101);
  }
  return agent;
}

}  // namespace tarnwick
