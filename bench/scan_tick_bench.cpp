// A whole scan tick with 10 rules over the real process table, against one bare listing of
// that table, side by side in turns. The rules name nothing that runs, and the table's ending
// is replaced by a refusal, so the benchmark never ends a process.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/scanner.h"

namespace {

using Clock = std::chrono::steady_clock;

tarnwick::AgentState state_with_rules(int count) {
  tarnwick::AgentState state = tarnwick::default_state();
  tarnwick::FocusSession session;
  session.id = "bench";
  session.sceneName = "Bench";
  session.forceLevel = "standard";
  session.endAt = tarnwick::now_ms() + 3'600'000;
  state.activeSession = session;
  state.enforce = true;
  for (int i = 0; i < count; ++i) {
    tarnwick::AppRule rule;
    rule.label = "Bench Rule " + std::to_string(i);
    rule.processNames = {"tarnwick-bench-absent-" + std::to_string(i) + ".exe",
                         "Absent Helper " + std::to_string(i)};
    state.appRules.push_back(rule);
  }
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 50;
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
  std::string folder = mkdtemp(pattern.data());

  tarnwick::SharedAgent agent(state_with_rules(10), tarnwick::DataFolder{folder});
  auto real = tarnwick::platform::system_process_table();
  tarnwick::platform::ProcessTable table{
      real.list_processes,
      [](const tarnwick::platform::ProcessListing&, std::uint32_t) { return false; }};
  tarnwick::Clock clock = [] { return tarnwick::now_ms(); };

  std::chrono::nanoseconds ticks{0}, lists{0};
  std::size_t rows = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    tarnwick::scan_tick(agent, table, clock);
    auto t1 = Clock::now();
    rows = real.list_processes().processes.size();
    auto t2 = Clock::now();
    ticks += t1 - t0;
    lists += t2 - t1;
  }
  std::string last = tarnwick::lock_state(agent)->lastAction;
  std::filesystem::remove_all(folder);
  const double tick_ms = std::chrono::duration<double, std::milli>(ticks).count() / rounds;
  const double list_ms = std::chrono::duration<double, std::milli>(lists).count() / rounds;
  std::printf("rounds %d, rows %zu, 10 rules, last action %s\n", rounds, rows, last.c_str());
  std::printf("tick %.3f ms, listing %.3f ms, ratio tick/listing %.3f\n", tick_ms, list_ms,
              tick_ms / list_ms);
}
