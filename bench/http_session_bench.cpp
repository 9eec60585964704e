// "POST /session" with a body of about 1 MiB (a session and some 7,000 app rules), end to end
// through the agent's server (connect, send, parse, change, save, reply, close) against the
// parse of the same body in this process, in interleaved rounds. Both run on the processors
// found to run at full speed (see keep_to_full_speed_processors).
// Usage: http_session_bench <data folder>   (the saves go there: give a disk folder, or a
//                                            memory one to leave the disk's flush out)
#include <cstdio>
#include <string>
#include <vector>

#include "agent/record_read.h"
#include "http_bench_peers.h"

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
  const std::string request =
      "POST /session HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(agent.port) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  std::vector<double> end_to_end, parse;
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kEach; ++i) {
      auto t0 = SteadyClock::now();
      if (!fetch(agent.port, request, 1)) ++failures;
      end_to_end.push_back(milliseconds_since(t0));
    }
    for (int i = 0; i < kEach; ++i) {
      auto t0 = SteadyClock::now();
      if (!parse_agent_payload(body)) ++failures;
      parse.push_back(milliseconds_since(t0));
    }
  }
  stop_child(agent);
  std::printf("POST /session, %zu-byte body, median of %d interleaved rounds of %d\n", body.size(),
              kRounds, kEach);
  std::printf("both on the %zu full-speed processors of %ld:", processors.size(),
              ::sysconf(_SC_NPROCESSORS_ONLN));
  for (int cpu : processors) std::printf(" %d", cpu);
  std::printf("\n");
  std::printf("end to end:         %8.2f ms\nin-process parse:   %8.2f ms\n", median(end_to_end),
              median(parse));
  std::printf("ratio end to end/parse %.2f, failures %d\n", median(end_to_end) / median(parse),
              failures);
  return failures == 0 ? 0 : 1;
}
