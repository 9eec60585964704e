// The latency of a legitimate "GET /status" while one local process holds N idle connections
// (N = 0, 64, 500) to the server: the agent's server against a bare thread-per-connection
// server and nginx. Arguments as for http_status_bench (without --write).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/status.h"
#include "http_bench_peers.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

// Each measure call sends this many requests one after another, so with three idle counts and
// three peers the run times 2,700 requests in all.
constexpr int kRequests = 300;
// The 0 comes first: for each peer, main takes the p99 at N=0 as the base for the ratio column of
// the later rows.
constexpr std::size_t kIdleCounts[] = {0, 64, 500};

struct Figures {
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  int failures = 0;
};

// The idle sockets are opened before any request is timed and stay in `idle` until the function
// returns, so every one of the kRequests fetches runs while they are held.
Figures measure(const Peer& peer, std::size_t idle_count) {
  std::vector<platform::Socket> idle;
  for (std::size_t i = 0; i < idle_count; ++i) {
    auto s = testing::connect_loopback(peer.port);
    // A failed connect is not retried; the shortfall is added to the failures at the end.
    if (s) idle.push_back(std::move(*s));
  }
  const std::string request = get_request(peer);
  std::vector<double> latencies;
  Figures f;
  for (int i = 0; i < kRequests; ++i) {
    auto t0 = SteadyClock::now();
    // A failed fetch still has its time recorded, so failures also enter the percentiles.
    if (!fetch(peer.port, request, 1)) ++f.failures;
    latencies.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
  f.p50_ms = percentile(latencies, 0.5);
  f.p99_ms = percentile(latencies, 0.99);
  f.max_ms = percentile(latencies, 1.0);
  // Each idle connection that could not be opened adds one failure; for example, 500 asked and 480
  // opened adds 20.
  if (idle.size() != idle_count) f.failures += static_cast<int>(idle_count - idle.size());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: see the head of %s\n", __FILE__);
    return 2;
  }
  // Called before any connection is opened, since a run holds up to 500 idle sockets at once.
  raise_own_file_limit();
  // argv[1] names the agent's folder, and argv[2] to argv[5] give the ports and pids of the other
  // two servers.
  Peer agent = start_agent_child(std::string(argv[1]) + "/agent-data");
  const Peer peers[] = {
      agent,
      {"bare threads", static_cast<pid_t>(std::atoi(argv[3])),
       static_cast<std::uint16_t>(std::atoi(argv[2])), "/status"},
      {"nginx", static_cast<pid_t>(std::atoi(argv[5])),
       static_cast<std::uint16_t>(std::atoi(argv[4])), "/status.json"},
  };
  std::printf("GET /status latency while N idle connections are held, %d sequential requests\n",
              kRequests);
  std::printf("%-14s %6s %10s %10s %10s %9s %14s\n", "", "idle", "p50 ms", "p99 ms", "max ms",
              "failures", "p99/p99(N=0)");
  for (const auto& peer : peers) {
    double base = 0;
    for (std::size_t idle : kIdleCounts) {
      Figures f = measure(peer, idle);
      // For example, a p99 of 2.0 ms at N=500 against 0.5 ms at N=0 prints 4.00.
      if (idle == 0) base = f.p99_ms;
      std::printf("%-14s %6zu %10.3f %10.3f %10.3f %9d %14.2f\n", peer.name.c_str(), idle, f.p50_ms,
                  f.p99_ms, f.max_ms, f.failures, f.p99_ms / base);
    }
  }
  // Only the agent child is stopped here; the other two peers are known only by the pids given in
  // the arguments.
  stop_child(agent);
  return 0;
}
