// A reader's "GET /status" latency while one local peer floods the agent with "POST /stop",
// resetting each connection at once, about 1,000 a second (every one a change to save), against
// the same reader with no flood, in interleaved rounds.
// Usage: http_flood_bench <data folder> [seconds per round, default 5]
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http_bench_peers.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

// Alternates a quiet round and a flooded round kRounds times against one agent child. Each kind's
// read latencies are pooled across rounds, so slow drift of the machine weighs on both alike, and
// printed as two rows.
constexpr int kRounds = 3;
constexpr auto kFloodPause = std::chrono::microseconds(1000);

struct Figures {
  std::vector<double> reads_ms;
  long flood_sent = 0;
};

Figures measure(const Peer& agent, std::size_t body_size, bool flood, double seconds) {
  Figures f;
  std::atomic<bool> running{true};
  std::atomic<long> sent{0};
  std::thread flooder;
  if (flood) {
    flooder = std::thread([&] {
      auto next = SteadyClock::now();
      while (running.load()) {
        if (auto s = testing::connect_loopback(agent.port)) {
          if (testing::write_all(*s, "POST /stop HTTP/1.1\r\n\r\n")) ++sent;
          // A zero linger timeout makes the close reset the connection, so no TIME_WAIT is kept;
          // the reply is never read.
          linger hard{1, 0};
          ::setsockopt(s->handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        // Deadlines advance by a fixed step from the first one, so time spent connecting does not
        // lower the rate. When the flooder falls behind, sleep_until returns at once and it
        // catches up in a burst.
        next += kFloodPause;
        std::this_thread::sleep_until(next);
      }
    });
  }
  const std::string request = get_request(agent);
  auto until = SteadyClock::now() + std::chrono::duration<double>(seconds);
  while (SteadyClock::now() < until) {
    auto t0 = SteadyClock::now();
    // A failed read adds a 1e9 ms sample besides its measured time, so any failure shows in the
    // max column.
    if (!fetch(agent.port, request, body_size)) f.reads_ms.push_back(1e9);
    f.reads_ms.push_back(
        std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
    // The 10 ms pause keeps the reader itself from loading the server; a 5 s round gives a few
    // hundred samples.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  running.store(false);
  // In quiet rounds no flooder was started, so the thread is not joinable.
  if (flooder.joinable()) flooder.join();
  f.flood_sent = sent.load();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: see the head of %s\n", __FILE__);
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
  raise_own_file_limit();
  Peer agent = start_agent_child(argv[1]);
  const std::size_t body_size = 1000;
  std::vector<double> quiet, flooded;
  long sent = 0;
  for (int round = 0; round < kRounds; ++round) {
    Figures q = measure(agent, body_size, false, seconds);
    quiet.insert(quiet.end(), q.reads_ms.begin(), q.reads_ms.end());
    Figures f = measure(agent, body_size, true, seconds);
    flooded.insert(flooded.end(), f.reads_ms.begin(), f.reads_ms.end());
    sent += f.flood_sent;
  }
  stop_child(agent);
  std::printf(
      "GET /status reader, %d interleaved rounds of %.0f s; the flood sent %.0f POST /stop/s\n",
      kRounds, seconds, static_cast<double>(sent) / (kRounds * seconds));
  print_quiet_and_flooded("reads", quiet, flooded);
  return 0;
}
