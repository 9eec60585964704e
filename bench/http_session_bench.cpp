// "POST /session" with a body of about 1 MiB (a session and some 7,000 app rules), end to end
// through the agent's server (connect, send, parse, change, save, reply, close), in interleaved
// rounds against two baselines: the parse of the same body in this process, and a bare server
// that does the same input and output with no JSON at all (it reads the whole request, saves the
// agent's own state-file bytes the way the agent saves them, sends the agent's own reply bytes
// and closes the way the agent closes). The parse plus that bare exchange is the floor of any
// server that parses, then saves, then replies. All run on the processors found to run at full
// speed (see keep_to_full_speed_processors).
// Usage: http_session_bench <data folder>   (the saves go there: give a disk folder, or a
//                                            memory one to leave the disk's flush out)
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/record_read.h"
#include "agent/storage.h"
#include "http_bench_peers.h"
#include "platform/files.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

constexpr int kRounds = 5;
constexpr int kEach = 10;

std::string big_session_body() {
  std::string body =
      R"({"activeSession":{"id":"big","sceneId":null,"sceneName":"Deep Work","task":null,)"
      R"("forceLevel":"debug","intervention":null,"startAt":1,"endAt":99999999999999},)"
      R"("scene":null,"appRules":[)";
  for (int i = 0; body.size() < 1040000; ++i) {
    std::string n = std::to_string(i);
    if (i > 0) body += ',';
    body += R"({"id":"rule-)" + n + R"(","label":"Games )" + n + R"(","processNames":["game)" + n +
            R"(.exe","launcher)" + n + R"(.exe"],"bundleIds":["C:\\Games\\)" + n + R"("]})";
  }
  body += "]}";
  return body;
}

// Serves one connection the way the bare baseline does (see the head of this file).
void serve_bare(int fd, const std::string& path, const std::string& file,
                const std::string& reply) {
  std::string request;
  std::size_t whole = std::string::npos;
  char chunk[65536];
  while (request.size() < whole) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return;
    request.append(chunk, static_cast<std::size_t>(got));
    std::size_t head = request.find("\r\n\r\n");
    if (whole == std::string::npos && head != std::string::npos) {
      std::size_t at = request.find("Content-Length: ");
      std::size_t length = at < head ? std::stoul(request.substr(at + 16)) : 0;
      whole = head + 4 + length;
    }
  }
  if (!platform::replace_file_contents(path, file)) return;
  for (std::size_t sent = 0; sent < reply.size();) {
    ssize_t put = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) return;
    sent += static_cast<std::size_t>(put);
  }
  ::shutdown(fd, SHUT_WR);
  while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
  }
}

// The bare baseline in a forked child, one connection at a time. Call before any thread starts.
Peer start_bare_child(const std::string& path, const std::string& file, const std::string& reply) {
  return start_server_child("bare", "/session", [&](auto listening) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      listening(std::uint16_t{0});
      return;
    }
    listening(ntohs(address.sin_port));
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve_bare(fd, path, file, reply);
      ::close(fd);
    }
  });
}

std::string post_request(std::uint16_t port, const std::string& body) {
  return "POST /session HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

double milliseconds_since(SteadyClock::time_point t0) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: see the head of %s\n", __FILE__);
    return 2;
  }
  raise_own_file_limit();
  const std::string body = big_session_body();
  // Before the agent starts, so that it runs on the same processors.
  const auto processors = keep_to_full_speed_processors([&] { (void)parse_agent_payload(body); });
  Peer agent = start_agent_child(argv[1]);
  const std::string request = post_request(agent.port, body);
  // The bytes the bare server is to move: the agent's reply and state file for this request.
  std::string reply;
  const bool first = fetch(agent.port, request, 1, &reply);
  auto file = platform::read_whole_file(platform::join_path(argv[1], kStateFileName));
  if (!first || !file) {
    std::fprintf(stderr, "the agent did not take the session\n");
    stop_child(agent);
    return 1;
  }
  const std::string bare_folder = platform::join_path(argv[1], "bare");
  platform::create_folders(bare_folder);
  Peer bare = start_bare_child(platform::join_path(bare_folder, kStateFileName), *file, reply);
  const std::string bare_request = post_request(bare.port, body);
  std::vector<double> end_to_end, bare_io, parse;
  int failures = 0;
  auto time_ms = [&](std::vector<double>& into, auto&& work) {
    for (int i = 0; i < kEach; ++i) {
      auto t0 = SteadyClock::now();
      if (!work()) ++failures;
      into.push_back(milliseconds_since(t0));
    }
  };
  for (int round = 0; round < kRounds; ++round) {
    time_ms(end_to_end, [&] { return fetch(agent.port, request, reply.size()); });
    time_ms(bare_io, [&] { return fetch(bare.port, bare_request, reply.size()); });
    time_ms(parse, [&] { return static_cast<bool>(parse_agent_payload(body)); });
  }
  stop_child(agent);
  stop_child(bare);
  const double e = median(end_to_end), b = median(bare_io), p = median(parse);
  std::printf(
      "POST /session, %zu-byte body, %zu-byte reply, %zu-byte state file, median of %d "
      "interleaved rounds of %d\n",
      body.size(), reply.size(), file->size(), kRounds, kEach);
  std::printf("all on the %zu full-speed processors of %ld:", processors.size(),
              ::sysconf(_SC_NPROCESSORS_ONLN));
  for (int cpu : processors) std::printf(" %d", cpu);
  std::printf("\n");
  std::printf("agent end to end:              %8.2f ms\n", e);
  std::printf("bare server, same bytes, no JSON: %5.2f ms\n", b);
  std::printf("in-process parse:              %8.2f ms\n", p);
  std::printf(
      "ratio end to end/parse %.2f; floor (bare + parse)/parse %.2f; "
      "end to end/floor %.2f; failures %d\n",
      e / p, (b + p) / p, e / (b + p), failures);
  return failures == 0 ? 0 : 1;
}
