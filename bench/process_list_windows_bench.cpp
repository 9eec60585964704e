// The Windows process list: one reading of the system's process snapshot against one start of
// "tasklist" /fo csv /nh with its output counted in lines, run side by side in turns so that both
// see the same machine. Under wine: cmake/wine-run.sh build/windows/bench/<this>.exe [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process_table.h"
#include "support/child_run_windows.h"

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

double mean_ms(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 30;
  auto table = tarnwick::platform::system_process_table();
  std::vector<double> snapshot, tasklist;
  std::size_t snapshot_rows = 0, tasklist_rows = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    snapshot_rows = table.list_processes().processes.size();
    snapshot.push_back(ms_since(t0));
    auto t1 = Clock::now();
    auto run = tarnwick::testing::run_captured("tasklist", {"/fo", "csv", "/nh"});
    tasklist_rows =
        run ? static_cast<std::size_t>(std::count(run->output.begin(), run->output.end(), '\n'))
            : 0;
    tasklist.push_back(ms_since(t1));
  }
  std::printf("rounds %d, rows: snapshot %zu, tasklist %zu\n", rounds, snapshot_rows,
              tasklist_rows);
  std::printf("snapshot: mean %.3f ms, median %.3f ms\n", mean_ms(snapshot), median_ms(snapshot));
  std::printf("tasklist: mean %.3f ms, median %.3f ms\n", mean_ms(tasklist), median_ms(tasklist));
  std::printf("ratio snapshot/tasklist: mean %.4f, median %.4f\n",
              mean_ms(snapshot) / mean_ms(tasklist), median_ms(snapshot) / median_ms(tasklist));
}
