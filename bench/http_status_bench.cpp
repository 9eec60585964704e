// "GET /status" with 200 events held, 16 concurrent clients, against the same number of bytes
// served as a static file by python3 -m http.server on loopback, in alternating rounds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/http_server.h"
#include "agent/status.h"
#include "platform/files.h"
#include "platform/socket.h"

extern char** environ;

namespace {

using namespace tarnwick;
using SteadyClock = std::chrono::steady_clock;

constexpr int kClients = 16;
constexpr int kRequestsPerClient = 250;
constexpr int kRounds = 3;

struct Figures {
  double p50_ms = 0, p99_ms = 0, requests_per_s = 0;
  int failures = 0;
};

AgentState state_with_200_events() {
  AgentState state;
  FocusSession session;
  session.id = "bench-session";
  session.sceneName = "Deep Work";
  session.forceLevel = "debug";
  session.startAt = now_ms();
  session.endAt = now_ms() + 3600000;
  state.activeSession = session;
  state.scene =
      SceneInfo{std::string("scene-1"), "Deep Work", 50, std::string("debug"), std::nullopt};
  state.appRules.push_back({std::string("r1"), "Games", {"game.exe", "launcher.exe"}, {}});
  for (int i = 0; i < 200; ++i) {
    state.events.push_back({"event-1765800000000-" + std::to_string(1000 + i), "bench-session",
                            "app", "Games", "game.exe", static_cast<std::uint32_t>(1000 + i),
                            "detected", "1765800000000"});
  }
  state.lastAction = "matched-1";
  return state;
}

// One request per connection, read until the server closes.
bool fetch(std::uint16_t port, const std::string& request, std::size_t expect_at_least) {
  auto stream = platform::connect_loopback(port);
  if (!stream) return false;
  if (!platform::write_all(*stream, request)) return false;
  std::size_t total = 0;
  char chunk[65536];
  auto deadline = SteadyClock::now() + std::chrono::seconds(10);
  for (;;) {
    auto got = platform::read_some(*stream, chunk, sizeof chunk, deadline);
    if (got.status != platform::ReadStatus::data) {
      return got.status == platform::ReadStatus::closed && total >= expect_at_least;
    }
    total += got.count;
  }
}

Figures measure(std::uint16_t port, const std::string& path, std::size_t body_size) {
  std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<std::vector<double>> latencies(kClients);
  std::vector<int> failures(kClients, 0);
  auto start = SteadyClock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRequestsPerClient; ++i) {
        auto t0 = SteadyClock::now();
        if (!fetch(port, request, body_size)) ++failures[c];
        latencies[c].push_back(
            std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
      }
    });
  }
  for (auto& client : clients) client.join();
  double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  std::vector<double> all;
  Figures f;
  for (int c = 0; c < kClients; ++c) {
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
    f.failures += failures[c];
  }
  std::sort(all.begin(), all.end());
  f.p50_ms = all[all.size() / 2];
  f.p99_ms = all[all.size() * 99 / 100];
  f.requests_per_s = static_cast<double>(all.size()) / seconds;
  return f;
}

Figures median_of(std::vector<Figures> runs) {
  auto pick = [&](auto member) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*member);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Figures f;
  f.p50_ms = pick(&Figures::p50_ms);
  f.p99_ms = pick(&Figures::p99_ms);
  f.requests_per_s = pick(&Figures::requests_per_s);
  for (const auto& r : runs) f.failures += r.failures;
  return f;
}

std::uint16_t free_port() {
  auto probe = platform::listen_loopback(0, 1);
  return platform::local_port(probe.socket);
}

}  // namespace

int main() {
  AgentState state = state_with_200_events();
  const std::string body = serialize_status(build_status(state));

  // The reference: the same bytes as a static file.
  std::string folder = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
  folder = ::mkdtemp(folder.data());
  platform::replace_file_contents(folder + "/status.json", body);
  std::uint16_t python_port = free_port();
  std::string port_text = std::to_string(python_port);
  const char* argv[] = {"python3",         "-m",           "http.server",
                        port_text.c_str(), "--bind",       "127.0.0.1",
                        "--directory",     folder.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t python = -1;
  if (::posix_spawnp(&python, "python3", &actions, nullptr, const_cast<char**>(argv), environ) !=
      0) {
    std::fprintf(stderr, "cannot start python3\n");
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  for (int i = 0; i < 500 && !platform::connect_loopback(python_port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  SharedAgent agent(state, DataFolder{folder + "/agent"});
  HttpServerConfig config;
  config.port = 0;
  auto server = RunningHttpServer::start(agent, config);
  if (!server) {
    std::fprintf(stderr, "cannot start the agent's server: %s\n", server.error().c_str());
    return 1;
  }
  std::uint16_t agent_port = server.value()->port();

  std::vector<Figures> ours, reference;
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(measure(agent_port, "/status", body.size()));
    reference.push_back(measure(python_port, "/status.json", body.size()));
  }
  ::kill(python, SIGTERM);
  ::waitpid(python, nullptr, 0);
  server.value()->stop();
  std::filesystem::remove_all(folder);

  Figures a = median_of(ours), b = median_of(reference);
  std::printf(
      "GET /status, %zu-byte body, 200 events, %d clients x %d requests, median of %d rounds\n",
      body.size(), kClients, kRequestsPerClient, kRounds);
  std::printf("%-22s %10s %10s %12s %9s\n", "", "p50 ms", "p99 ms", "requests/s", "failures");
  std::printf("%-22s %10.3f %10.3f %12.0f %9d\n", "agent", a.p50_ms, a.p99_ms, a.requests_per_s,
              a.failures);
  std::printf("%-22s %10.3f %10.3f %12.0f %9d\n", "python3 http.server", b.p50_ms, b.p99_ms,
              b.requests_per_s, b.failures);
  std::printf("ratio agent/reference: p50 %.3f, p99 %.3f, requests/s %.3f\n", a.p50_ms / b.p50_ms,
              a.p99_ms / b.p99_ms, a.requests_per_s / b.requests_per_s);
  return 0;
}
