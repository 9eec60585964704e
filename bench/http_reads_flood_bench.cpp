// A "POST /session" latency (a session and 20 app rules, saved before the reply) while 64
// clients flood the agent with "GET /status", one connection a request and each sent as soon as
// the last reply is in, against the same POST with no flood, in interleaved rounds.
// Usage: http_reads_flood_bench <data folder> [seconds per round, default 5]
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

// Runs kRounds pairs of a quiet and a flooded round against one agent child. In each round the
// main thread sends a new POST /session every kPostPause and times it; in flooded rounds, kReaders
// threads also loop GET /status until the round ends. POST latencies are pooled per kind, while
// successful reads and all failures are summed across rounds.
constexpr int kRounds = 3;
constexpr int kReaders = 64;
constexpr auto kPostPause = std::chrono::milliseconds(20);

// Each call builds a session with id flood-n and the same 20 rules, so every POST differs from the
// one before it.
std::string session_request(const Peer& agent, int n) {
  std::string body = R"({"activeSession":{"id":"flood-)" + std::to_string(n) +
                     R"(","sceneId":null,"sceneName":"Deep Work","task":null,)"
                     R"("forceLevel":"debug","intervention":null,"startAt":1,)"
                     R"("endAt":99999999999999},"scene":null,"appRules":[)";
  for (int i = 0; i < 20; ++i) {
    std::string r = std::to_string(i);
    if (i > 0) body += ',';
    body += R"({"id":"rule-)" + r + R"(","label":"Games )" + r + R"(","processNames":["game)" + r +
            R"(.exe","launcher)" + r + R"(.exe"],"bundleIds":[]})";
  }
  body += "]}";
  return "POST /session HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(agent.port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

struct Figures {
  std::vector<double> posts_ms;
  long reads = 0;
  long failures = 0;
};

// main holds next_session across calls, so ids keep rising over all rounds: the second quiet round
// starts where the first flooded one stopped.
Figures measure(const Peer& agent, bool flood, double seconds, int& next_session) {
  Figures f;
  std::atomic<bool> running{true};
  std::atomic<long> reads{0}, failures{0};
  std::vector<std::thread> readers;
  const std::string read_request = get_request(agent);
  if (flood) {
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&] {
        while (running.load()) {
          // A status reply must reach 1,000 bytes to count as a read.
          if (fetch(agent.port, read_request, 1000, nullptr, true)) {
            ++reads;
          } else {
            ++failures;
            // The 1 ms back-off keeps a reader from spinning when connections fail outright.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
      });
    }
  }
  auto until = SteadyClock::now() + std::chrono::duration<double>(seconds);
  while (SteadyClock::now() < until) {
    const std::string request = session_request(agent, next_session++);
    auto t0 = SteadyClock::now();
    // POST failures go into the same counter as reader failures, and the POST is timed either way.
    if (!fetch(agent.port, request, 1000)) ++failures;
    f.posts_ms.push_back(
        std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
    std::this_thread::sleep_for(kPostPause);
  }
  // Readers check the flag only between requests, so the joins wait for each reader's request in
  // flight.
  running.store(false);
  for (auto& reader : readers) reader.join();
  f.reads = reads.load();
  f.failures = failures.load();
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
  std::vector<double> quiet, flooded;
  long reads = 0, failures = 0;
  int next_session = 0;
  for (int round = 0; round < kRounds; ++round) {
    Figures q = measure(agent, false, seconds, next_session);
    quiet.insert(quiet.end(), q.posts_ms.begin(), q.posts_ms.end());
    Figures f = measure(agent, true, seconds, next_session);
    flooded.insert(flooded.end(), f.posts_ms.begin(), f.posts_ms.end());
    reads += f.reads;
    // Quiet rounds have no readers, so their failures come from POSTs only.
    failures += q.failures + f.failures;
  }
  stop_child(agent);
  std::printf(
      "POST /session, %d interleaved rounds of %.0f s; the flood's %d clients read %.0f GET "
      "/status/s; %ld failures\n",
      kRounds, seconds, kReaders, static_cast<double>(reads) / (kRounds * seconds), failures);
  print_quiet_and_flooded("posts", quiet, flooded);
  // Any failure in either kind of round makes the exit status 1.
  return failures == 0 ? 0 : 1;
}
