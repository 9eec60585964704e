// 2,000 concurrent clients sending mixed requests (status, events, session, options, one
// connection each) for a while: failures, requests/s and latency of the agent's server, beside
// a bare thread-per-connection server that answers every request with the same bytes.
// Usage: http_burst_bench <folder> <bare port> <bare pid> <seconds>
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

// Measures the agent's server in a child process, then the bare server named by port on the
// command line, each for the same length. During each run, kClients threads send one request per
// connection back to back until the end time, cycling through four request kinds. Their latencies
// are merged after every thread is joined into one row of figures per server.
constexpr int kClients = 2000;

struct Figures {
  long requests = 0, failures = 0;
  double requests_per_s = 0, p50_ms = 0, p99_ms = 0, max_ms = 0;
};

// The Host header carries the peer's port, and Content-Length is taken from the body's size, so
// the POST stays consistent if the body text changes.
std::vector<std::string> mixed_requests(std::uint16_t port) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string body =
      R"({"activeSession":{"id":"burst","sceneId":null,"sceneName":"Deep Work","task":null,)"
      R"("forceLevel":"debug","intervention":null,"startAt":1,"endAt":99999999999999},)"
      R"("scene":null,"appRules":[{"id":"r1","label":"Games","processNames":["game.exe"],)"
      R"("bundleIds":[]}]})";
  return {
      "GET /status HTTP/1.1\r\n" + host + "\r\n",
      "GET /events HTTP/1.1\r\n" + host + "\r\n",
      "OPTIONS /session HTTP/1.1\r\n" + host + "\r\n",
      "POST /session HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body,
  };
}

Figures measure(const Peer& peer, std::chrono::seconds length) {
  const std::vector<std::string> requests = mixed_requests(peer.port);
  // One vector per client, each written only by its own thread, so no lock is needed; they are
  // merged after the joins.
  std::vector<std::vector<double>> latencies(kClients);
  std::atomic<long> failures{0};
  const auto start = SteadyClock::now();
  const auto end = start + length;
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      // Client c starts at request c modulo four, so the clients begin spread evenly over the
      // kinds: client 6 sends OPTIONS first, then POST, status, events.
      for (std::size_t i = static_cast<std::size_t>(c); SteadyClock::now() < end; ++i) {
        auto t0 = SteadyClock::now();
        // Any reply of at least one byte that the server ends by closing counts as a success. A
        // failed request is still timed and counted among the requests, so requests/s includes
        // failures.
        if (!fetch(peer.port, requests[i % requests.size()], 1)) ++failures;
        latencies[static_cast<std::size_t>(c)].push_back(
            std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
      }
    });
  }
  for (auto& client : clients) client.join();
  // Measured after the joins, so it covers the last requests, which may start just before the end
  // time and finish after it.
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  std::vector<double> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  Figures f;
  f.requests = static_cast<long>(all.size());
  f.failures = failures.load();
  f.requests_per_s = static_cast<double>(all.size()) / seconds;
  f.p50_ms = percentile(all, 0.5);
  f.p99_ms = percentile(all, 0.99);
  f.max_ms = percentile(all, 1.0);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: see the head of %s\n", __FILE__);
    return 2;
  }
  // Every client holds a socket open at the same time, so the soft descriptor limit is raised to
  // the hard one before any connection is made.
  raise_own_file_limit();
  // Forked here, before measure starts any thread, as start_agent_child requires.
  Peer agent = start_agent_child(std::string(argv[1]) + "/agent-data");
  const Peer bare{"bare threads", static_cast<pid_t>(std::atoi(argv[3])),
                  static_cast<std::uint16_t>(std::atoi(argv[2])), "/status"};
  const std::chrono::seconds length(std::atoi(argv[4]));
  // The agent runs first and the bare server after it; the two are not interleaved.
  Figures a = measure(agent, length);
  Figures b = measure(bare, length);
  stop_child(agent);
  std::printf("%d concurrent clients, mixed requests, one connection each, %lld s per server\n",
              kClients, static_cast<long long>(length.count()));
  std::printf("%-14s %10s %9s %12s %10s %10s %10s\n", "", "requests", "failures", "requests/s",
              "p50 ms", "p99 ms", "max ms");
  for (const auto* f : {&a, &b}) {
    std::printf("%-14s %10ld %9ld %12.0f %10.2f %10.2f %10.2f\n",
                f == &a ? "agent" : "bare threads", f->requests, f->failures, f->requests_per_s,
                f->p50_ms, f->p99_ms, f->max_ms);
  }
  std::printf("ratio agent/bare threads: requests/s %.2f, p50 %.2f, p99 %.2f\n",
              a.requests_per_s / b.requests_per_s, a.p50_ms / b.p50_ms, a.p99_ms / b.p99_ms);
  return 0;
}
