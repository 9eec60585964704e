// One listing of the process table against `ps -e -o comm=,pid=` for the same table, run
// side by side in turns so that both see the same machine.
#include <stdio.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/process_table.h"

namespace {

using Clock = std::chrono::steady_clock;

std::size_t run_ps() {
  FILE* pipe = popen("ps -e -o comm=,pid=", "r");
  if (pipe == nullptr) return 0;
  std::size_t lines = 0;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) ++lines;
  pclose(pipe);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 50;
  auto table = tarnwick::platform::system_process_table();
  std::chrono::nanoseconds ours{0}, ps{0};
  std::size_t our_rows = 0, ps_rows = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    our_rows = table.list_processes().processes.size();
    auto t1 = Clock::now();
    ps_rows = run_ps();
    auto t2 = Clock::now();
    ours += t1 - t0;
    ps += t2 - t1;
  }
  const double our_ms = std::chrono::duration<double, std::milli>(ours).count() / rounds;
  const double ps_ms = std::chrono::duration<double, std::milli>(ps).count() / rounds;
  std::printf("rounds %d, rows: table %zu, ps %zu\n", rounds, our_rows, ps_rows);
  std::printf("listing %.3f ms, ps %.3f ms, ratio listing/ps %.3f\n", our_ms, ps_ms,
              our_ms / ps_ms);
}
