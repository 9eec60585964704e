// "GET /status" with 200 events and 20 rules held, one connection per request, at 1, 16 and 64
// concurrent clients: the agent's server against a bare thread-per-connection server sending
// the same bytes and nginx serving the same body as a file, in interleaved rounds.
// Usage: http_status_bench --write <folder>   writes status.json (the body) and reply.http (the
//                                             agent's whole reply) for the other two servers
//        http_status_bench <folder> <bare port> <bare pid> <nginx port> <nginx pid>
// (bench/http_bench.sh starts and stops the other two.)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agent/status.h"
#include "http_bench_peers.h"
#include "platform/files.h"
#include "support/loopback_client.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

constexpr int kRounds = 3;
constexpr int kClientCounts[] = {1, 16, 64};

struct Figures {
  double cpu_us_per_request = 0, requests_per_s = 0, p50_ms = 0, p99_ms = 0;
  int failures = 0;
};

Figures measure(const Peer& peer, int clients, std::size_t body_size) {
  const int total = clients == 1 ? 2000 : 8000;
  const int each = total / clients;
  const std::string request = get_request(peer);
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::vector<int> failures(static_cast<std::size_t>(clients), 0);
  double cpu_before = cpu_seconds(peer.pid);
  auto start = SteadyClock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& mine = latencies[static_cast<std::size_t>(c)];
      mine.reserve(static_cast<std::size_t>(each));
      for (int i = 0; i < each; ++i) {
        auto t0 = SteadyClock::now();
        if (!fetch(peer.port, request, body_size)) ++failures[static_cast<std::size_t>(c)];
        mine.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  double cpu = cpu_seconds(peer.pid) - cpu_before;
  std::vector<double> all;
  Figures f;
  for (std::size_t c = 0; c < latencies.size(); ++c) {
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
    f.failures += failures[c];
  }
  f.cpu_us_per_request = 1e6 * cpu / static_cast<double>(all.size());
  f.requests_per_s = static_cast<double>(all.size()) / seconds;
  f.p50_ms = percentile(all, 0.5);
  f.p99_ms = percentile(all, 0.99);
  return f;
}

Figures median_of(const std::vector<Figures>& runs) {
  auto pick = [&](double Figures::*member) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*member);
    return median(v);
  };
  Figures f;
  f.cpu_us_per_request = pick(&Figures::cpu_us_per_request);
  f.requests_per_s = pick(&Figures::requests_per_s);
  f.p50_ms = pick(&Figures::p50_ms);
  f.p99_ms = pick(&Figures::p99_ms);
  for (const auto& r : runs) f.failures += r.failures;
  return f;
}

std::string status_body() {
  return serialize_status_of(bench_state(), now_ms());
}

// The agent's whole reply to GET /status, as its own server sends it; empty on failure.
std::string status_reply(const std::string& folder) {
  SharedAgent agent(bench_state(), DataFolder{folder + "/agent-data"});
  HttpServerConfig config;
  config.port = 0;
  auto server = RunningHttpServer::start(agent, config);
  if (!server) return {};
  return testing::exchange(server.value()->port(), "GET /status HTTP/1.1\r\n\r\n").bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write") {
    const std::string folder = argv[2];
    const std::string reply = status_reply(folder);
    const std::size_t head = reply.find("\r\n\r\n");
    bool ok = head != std::string::npos &&
              platform::replace_file_contents(folder + "/status.json", reply.substr(head + 4)) &&
              platform::replace_file_contents(folder + "/reply.http", reply);
    return ok ? 0 : 1;
  }
  if (argc != 6) {
    std::fprintf(stderr, "usage: see the head of %s\n", __FILE__);
    return 2;
  }
  const std::string folder = argv[1];
  raise_own_file_limit();
  // Before any thread: the agent's server is a forked copy of this process.
  Peer agent = start_agent_child(folder + "/agent-data");
  const Peer peers[] = {
      agent,
      {"bare threads", static_cast<pid_t>(std::atoi(argv[3])),
       static_cast<std::uint16_t>(std::atoi(argv[2])), "/status"},
      {"nginx", static_cast<pid_t>(std::atoi(argv[5])),
       static_cast<std::uint16_t>(std::atoi(argv[4])), "/status.json"},
  };
  const std::size_t body_size = status_body().size();

  // runs[clients][peer]: rounds interleave every peer at every client count.
  std::vector<std::vector<std::vector<Figures>>> runs(
      std::size(kClientCounts), std::vector<std::vector<Figures>>(std::size(peers)));
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t c = 0; c < std::size(kClientCounts); ++c) {
      for (std::size_t p = 0; p < std::size(peers); ++p) {
        runs[c][p].push_back(measure(peers[p], kClientCounts[c], body_size));
      }
    }
  }
  stop_child(agent);

  std::printf(
      "GET /status, %zu-byte body, 200 events, 20 rules, one connection per request, "
      "median of %d interleaved rounds\n",
      body_size, kRounds);
  for (std::size_t c = 0; c < std::size(kClientCounts); ++c) {
    std::printf("\n%d client(s)\n%-14s %12s %12s %10s %10s %9s\n", kClientCounts[c], "",
                "CPU us/req", "requests/s", "p50 ms", "p99 ms", "failures");
    std::vector<Figures> f;
    for (std::size_t p = 0; p < std::size(peers); ++p) {
      f.push_back(median_of(runs[c][p]));
      std::printf("%-14s %12.1f %12.0f %10.3f %10.3f %9d\n", peers[p].name.c_str(),
                  f[p].cpu_us_per_request, f[p].requests_per_s, f[p].p50_ms, f[p].p99_ms,
                  f[p].failures);
    }
    for (std::size_t p = 1; p < f.size(); ++p) {
      std::printf("ratio agent/%-12s CPU/req %.2f, requests/s %.2f, p50 %.2f, p99 %.2f\n",
                  peers[p].name.c_str(), f[0].cpu_us_per_request / f[p].cpu_us_per_request,
                  f[0].requests_per_s / f[p].requests_per_s, f[0].p50_ms / f[p].p50_ms,
                  f[0].p99_ms / f[p].p99_ms);
    }
  }
  return 0;
}
