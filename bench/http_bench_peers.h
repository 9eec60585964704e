// What the loopback benchmarks share: the agent's state, the agent's server in a child process,
// one-connection-per-request clients and the CPU time of a server process.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/http/http_server.h"
#include "agent/shared_agent.h"
#include "agent/startup.h"
#include "platform/socket.h"
#include "support/socket_client.h"

namespace tarnwick::bench {

using SteadyClock = std::chrono::steady_clock;

// 200 events and 20 rules: about 46 KB of status.
inline AgentState bench_state() {
  AgentState state;
  FocusSession session;
  session.id = "bench-session";
  session.sceneName = "Deep Work";
  session.forceLevel = "debug";
  session.startAt = now_ms();
  session.endAt = now_ms() + 24 * 3600000;
  state.activeSession = session;
  state.scene =
      SceneInfo{std::string("scene-1"), "Deep Work", 50, std::string("debug"), std::nullopt};
  for (int i = 0; i < 20; ++i) {
    std::string n = std::to_string(i);
    state.appRules.push_back({std::string("rule-" + n),
                              "Games " + n,
                              {"game" + n + ".exe", "launcher" + n + ".exe"},
                              {"C:\\Games\\" + n}});
  }
  for (int i = 0; i < 200; ++i) {
    state.events.push_back({"event-1765800000000-" + std::to_string(1000 + i), "bench-session",
                            "app", "Games 3", "game3.exe", static_cast<std::uint32_t>(1000 + i),
                            "detected", "1765800000000"});
  }
  state.lastAction = "matched-1";
  return state;
}

struct Peer {
  std::string name;
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string path;  // what a GET asks for
};

// A server in a forked child, named `name` and asked for `path`: `serve` runs there, calls its
// argument with the port once it listens (0 when it could not) and never returns. Call before
// any thread starts.
template <class Serve>
Peer start_server_child(std::string name, std::string path, Serve serve) {
  int ports[2];
  if (::pipe(ports) != 0) std::exit(1);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ports[0]);
    serve([&](std::uint16_t port) {
      if (::write(ports[1], &port, sizeof port) != sizeof port) std::_Exit(1);
    });
    std::_Exit(1);
  }
  ::close(ports[1]);
  std::uint16_t port = 0;
  if (::read(ports[0], &port, sizeof port) != sizeof port || port == 0) std::exit(1);
  ::close(ports[0]);
  return {std::move(name), child, port, std::move(path)};
}

// The agent's server alone, in a forked child (no scanner), so that its CPU time is its own.
// Call before any thread starts.
inline Peer start_agent_child(const std::string& folder) {
  return start_server_child("agent", "/status", [&](auto listening) {
    prepare_agent_process();
    SharedAgent agent(bench_state(), DataFolder{folder});
    HttpServerConfig config;
    config.port = 0;
    auto server = RunningHttpServer::start(agent, config);
    listening(server ? server.value()->port() : std::uint16_t{0});
    for (;;) ::pause();
  });
}

inline void stop_child(const Peer& peer) {
  ::kill(peer.pid, SIGTERM);
  ::waitpid(peer.pid, nullptr, 0);
}

// User plus system time of the whole process, its ended threads included, in seconds.
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline std::string get_request(const Peer& peer) {
  return "GET " + peer.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port) +
         "\r\n\r\n";
}

// One request on a connection of its own, read until the server closes. False on any failure
// or a reply shorter than `expect_at_least`. The reply's bytes go to `reply` when one is given.
// With `reset`, the client then resets the connection the server has closed, so that neither
// side keeps it in TIME_WAIT: a flood of connections would otherwise run out of loopback ports
// within seconds.
inline bool fetch(std::uint16_t port, const std::string& request, std::size_t expect_at_least,
                  std::string* reply = nullptr, bool reset = false) {
  auto stream = testing::connect_loopback(port);
  if (!stream) return false;
  if (!testing::write_all(*stream, request)) return false;
  std::size_t total = 0;
  char chunk[65536];
  auto deadline = SteadyClock::now() + std::chrono::seconds(60);
  for (;;) {
    auto got = testing::read_some(*stream, chunk, sizeof chunk, deadline);
    if (got.status != testing::ReadStatus::data) {
      if (reset) {
        linger hard{1, 0};
        ::setsockopt(stream->handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      return got.status == testing::ReadStatus::closed && total >= expect_at_least;
    }
    total += got.count;
    if (reply) reply->append(chunk, got.count);
  }
}

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

inline double median(std::vector<double> values) {
  return percentile(std::move(values), 0.5);
}

// The latencies of a measure taken with no flood and under one, as two rows of a table whose
// first column counts `what`.
inline void print_quiet_and_flooded(const char* what, const std::vector<double>& quiet,
                                    const std::vector<double>& flooded) {
  std::printf("%-12s %8s %10s %10s %10s\n", "", what, "p50 ms", "p99 ms", "max ms");
  auto row = [](const char* name, const std::vector<double>& v) {
    std::printf("%-12s %8zu %10.2f %10.2f %10.2f\n", name, v.size(), percentile(v, 0.5),
                percentile(v, 0.99), percentile(v, 1.0));
  };
  row("no flood", quiet);
  row("flood", flooded);
}

// The processors this process may run on whose pace is within a quarter of the fastest's, as
// `work` (a few milliseconds of it) runs on each in turn; the process is then held to them. On
// a shared virtual machine some processors can run at half speed, and a thread the scheduler
// happens to place there would measure that machine, not the code: both sides of a comparison
// are held to the same full-speed set instead. Returns their numbers.
template <class Work>
std::vector<int> keep_to_full_speed_processors(Work work) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  std::vector<std::pair<int, double>> paces;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) continue;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      auto t0 = SteadyClock::now();
      work();
      times.push_back(std::chrono::duration<double>(SteadyClock::now() - t0).count());
    }
    paces.emplace_back(cpu, *std::min_element(times.begin(), times.end()));
  }
  double fastest = 1e300;
  for (auto [cpu, time] : paces) fastest = std::min(fastest, time);
  cpu_set_t kept;
  CPU_ZERO(&kept);
  std::vector<int> numbers;
  for (auto [cpu, time] : paces) {
    if (time > fastest * 1.25) continue;
    CPU_SET(cpu, &kept);
    numbers.push_back(cpu);
  }
  ::sched_setaffinity(0, sizeof kept, numbers.empty() ? &allowed : &kept);
  return numbers;
}

inline void raise_own_file_limit() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace tarnwick::bench
