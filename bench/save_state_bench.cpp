// save_state with 200 events against writing the same bytes plainly (open, write, close) and
// with the same flush to disk, in alternating rounds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/record_write.h"
#include "agent/storage.h"

namespace {

using namespace tarnwick;
using SteadyClock = std::chrono::steady_clock;

// Each timed batch makes 100 calls, and each variant runs five batches; every printed figure is
// the median of the five per-call means.
constexpr int kSavesPerRound = 100;
constexpr int kRounds = 5;

// Truncates the file and writes it with a single write call; with flush set, fsync runs before
// close. A failed open returns at once, and a failed write is only reported.
void plain_write(const std::string& path, const std::string& text, bool flush) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, text.data(), text.size()) < 0) std::perror("write");
  if (flush) ::fsync(fd);
  ::close(fd);
}

// Returns the mean wall time of one call of f in microseconds, taken over kSavesPerRound calls.
template <class F>
double micros_per_call(F f) {
  auto t0 = SteadyClock::now();
  for (int i = 0; i < kSavesPerRound; ++i) f();
  return std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count() /
         kSavesPerRound;
}

// Sorts its own copy and takes the middle entry; it is called with kRounds (5) values, so it picks
// index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  AgentState state;
  // The 200 events differ only in their ids and pids.
  for (int i = 0; i < 200; ++i) {
    state.events.push_back({"event-1765800000000-" + std::to_string(1000 + i), "session-1", "app",
                            "Games", "game.exe", static_cast<std::uint32_t>(1000 + i), "closed",
                            "1765800000000"});
  }
  // In the build folder's file system, like a data folder would be, not a tmpfs.
  std::string folder = std::filesystem::absolute("tarnwick-save-bench").string();
  // Created before DataFolder and save_state use it.
  std::filesystem::create_directories(folder);
  DataFolder data{folder};
  // These bytes are written by the plain writes, and each timed serialization is checked against
  // their length.
  const std::string text = serialize_state_pretty(state);
  const std::string plain_path = folder + "/plain.json";

  std::vector<double> saves, plains, flushed, serializes;
  for (int round = 0; round < kRounds; ++round) {
    // The four variants run in the same order in every round, so each median draws on batches
    // spread over the whole run.
    saves.push_back(micros_per_call([&] { save_state(state, data); }));
    plains.push_back(micros_per_call([&] { plain_write(plain_path, text, false); }));
    flushed.push_back(micros_per_call([&] { plain_write(plain_path, text, true); }));
    serializes.push_back(micros_per_call([&] {
      std::string out = serialize_state_pretty(state);
      // Aborting on a length mismatch ensures that the timed serialization produced output of the
      // expected length.
      if (out.size() != text.size()) std::abort();
    }));
  }
  // Removes save_state's files and plain.json before the results are printed.
  std::filesystem::remove_all(folder);
  double s = median(saves), p = median(plains), f = median(flushed), z = median(serializes);
  std::printf("save_state, 200 events, %zu bytes, median of %d rounds x %d saves\n", text.size(),
              kRounds, kSavesPerRound);
  std::printf("save_state (serialize + temp file + fsync + rename): %10.1f us\n", s);
  std::printf("plain write of the same bytes (no fsync):             %10.1f us\n", p);
  std::printf("plain write of the same bytes with fsync:             %10.1f us\n", f);
  std::printf("of which serializing the state alone:                  %10.1f us\n", z);
  // For example, s = 900 us and f = 600 us print 1.50 for the ratio with fsync.
  std::printf("ratio save_state/plain write %.2f, save_state/plain write with fsync %.2f\n", s / p,
              s / f);
  return 0;
}
