// Time from a blocked process's start to its end under an enforced session, over 20 victims
// started at spread-out moments of the scan period; p50 and p95, also as shares of the pause.
// The scan runs in this process on the real process table; its one rule names only the
// victims' unique program.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "../tests/support/victim_tree.h"
#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/scanner.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const int victims = argc > 1 ? std::stoi(argv[1]) : 20;
  tarnwick::testing::VictimProgram program;
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
  std::string folder = mkdtemp(pattern.data());

  tarnwick::AgentState state = tarnwick::default_state();
  tarnwick::FocusSession session;
  session.id = "bench";
  session.sceneName = "Bench";
  session.forceLevel = "deadlock";
  session.endAt = tarnwick::now_ms() + 3'600'000;
  state.activeSession = session;
  state.enforce = true;
  tarnwick::AppRule rule;
  rule.label = program.name;
  state.appRules.push_back(rule);
  tarnwick::SharedAgent agent(state, tarnwick::DataFolder{folder});

  // The scanner's own loop, with a way out for the benchmark.
  std::atomic<bool> stop{false};
  std::thread scanner([&] {
    auto table = tarnwick::platform::system_process_table();
    tarnwick::Clock clock = [] { return tarnwick::now_ms(); };
    while (!stop) {
      std::this_thread::sleep_for(tarnwick::kScanPause);
      tarnwick::scan_tick(agent, table, clock);
    }
  });

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> offset_ms(0, 1500);
  std::vector<double> seconds;
  for (int i = 0; i < victims; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(offset_ms(random)));
    auto start = Clock::now();
    tarnwick::testing::VictimTree tree(program, "30");
    bool killed = tree.reap();
    auto end = Clock::now();
    if (!killed) std::fprintf(stderr, "victim %d ended otherwise\n", i);
    seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  stop = true;
  scanner.join();
  std::filesystem::remove_all(folder);

  std::sort(seconds.begin(), seconds.end());
  auto pick = [&](double q) {
    auto k = static_cast<std::size_t>(q * static_cast<double>(seconds.size() - 1) + 0.5);
    return seconds[std::min(k, seconds.size() - 1)];
  };
  const double pause = std::chrono::duration<double>(tarnwick::kScanPause).count();
  std::printf("victims %d, pause %.3f s\n", victims, pause);
  std::printf(
      "start to end: p50 %.3f s (%.2f of the pause), p95 %.3f s (%.2f of the pause), "
      "max %.3f s\n",
      pick(0.5), pick(0.5) / pause, pick(0.95), pick(0.95) / pause, seconds.back());
}
