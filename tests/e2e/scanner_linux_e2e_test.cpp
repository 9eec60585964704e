// The real agent ends a blocked process tree of our own under an enforced session and only
// records it under a "debug" one. Its one rule names a program that nothing else carries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_environment_linux.h"
#include "support/loopback_client.h"
#include "support/private_display.h"
#include "support/victim_tree.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::VictimProgram;
using testing::VictimTree;

constexpr std::uint16_t kPort = 4517;
// A bound for what a loaded machine or the sanitizers may delay; how soon the agent acts is
// the benchmark's to measure.
constexpr auto kPatience = 60s;

testing::Reply request(const std::string& method_and_path, const std::string& body = "") {
  std::string text = method_and_path +
                     " HTTP/1.1\r\nHost: 127.0.0.1:4517\r\nContent-Type: application/json\r\n"
                     "Content-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body;
  return testing::exchange(kPort, text);
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The status's "lastScan", or none before the first tick or without an answer.
std::optional<long long> last_scan() {
  const std::string body = testing::reply_body(request("GET /status").bytes);
  const std::string key = R"("lastScan":)";
  auto at = body.find(key);
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const char* digits = body.c_str() + at + key.size();
  long long value = std::strtoll(digits, &end, 10);
  if (end == digits) return std::nullopt;
  return value;
}

// Waits until `ticks` ticks have begun after the one under way (ticks never overlap, so all
// but the last have also ended); false when the bound runs out first.
bool wait_for_ticks(int ticks) {
  auto seen = last_scan();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (int begun = 0; begun < ticks;) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
    auto scan = last_scan();
    if (scan && scan != seen) {
      seen = scan;
      ++begun;
    }
  }
  return true;
}

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The real binary with a home folder of its own, no Windows folder variables and a display of
// its own for its window.
struct RunningAgent {
  RunningAgent() {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-e2e-home-XXXXXX").string();
    home = mkdtemp(pattern.data());
    stderr_path = home + "/stderr.txt";
  }
  ~RunningAgent() {
    stop();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  // Other runs on this machine use the same port: the agent is started again, within a time
  // bound, until it is the one that holds the port.
  bool start() {
    if (!display.name()) return false;
    for (auto deadline = std::chrono::steady_clock::now() + 120s;
         std::chrono::steady_clock::now() < deadline;) {
      while (testing::connect_loopback(kPort) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
      }
      if (!spawn()) return false;
      if (wait_ready() && !bind_failed()) {
        std::this_thread::sleep_for(300ms);
        if (!bind_failed()) return true;
      }
      stop();
    }
    return false;
  }

  std::string state_file() const {
    return read_text(fs::path(home) / "Tarnwick" / "agent-state.json");
  }

  testing::PrivateDisplay display;
  std::string home;
  std::string stderr_path;
  pid_t pid = -1;

 private:
  static std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  bool bind_failed() const {
    return read_text(stderr_path).find("failed to bind") != std::string::npos;
  }

  bool spawn() {
    std::vector<std::string> env = testing::agent_environment(home, display.name());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(err, 2);
      execle(TARNWICK_BINARY, TARNWICK_BINARY, static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
    close(err);
    return pid > 0;
  }

  bool wait_ready() {
    for (auto deadline = std::chrono::steady_clock::now() + 15s;
         std::chrono::steady_clock::now() < deadline;) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      if (request("GET /status").bytes.starts_with("HTTP/1.1 200")) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  void stop() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
};

std::string session_body(const std::string& id, const char* force_level,
                         const std::string& rule_label) {
  const long long now = now_ms();
  return R"({"activeSession":{"id":")" + id +
         R"(","sceneId":null,"sceneName":"Focus","task":null,"forceLevel":)" + force_level +
         R"(,"intervention":null,"startAt":)" + std::to_string(now - 1000) + R"(,"endAt":)" +
         std::to_string(now + 120'000) +
         R"(},"scene":null,"appRules":[{"id":"rule-victim","label":")" + rule_label +
         R"(","processNames":[],"bundleIds":[]}]})";
}

TEST(ScannerEndToEnd, EnforcedSessionEndsTheVictimTreeAndRecordsOneClosedEvent) {
  VictimProgram program;
  VictimProgram child_program("-child");  // ended only as the blocked process's child
  VictimTree tree(program, child_program);
  ASSERT_GT(tree.child, 0);
  RunningAgent agent;
  ASSERT_TRUE(agent.display.name()) << "Xvfb did not start";
  ASSERT_TRUE(agent.start()) << testing::reply_body(request("GET /status").bytes);

  const std::string session_id = "e2e-" + testing::random_suffix();
  auto reply = request("POST /session", session_body(session_id, R"("deadlock")", program.name));
  ASSERT_TRUE(reply.bytes.starts_with("HTTP/1.1 200")) << reply.bytes;
  ASSERT_NE(agent.state_file().find(session_id), std::string::npos) << "another agent answered";

  EXPECT_TRUE(testing::wait_until_gone(tree.parent, kPatience));
  EXPECT_TRUE(testing::wait_until_gone(tree.child, kPatience));

  // Three whole ticks later (the fourth has begun), the ended process is still recorded once;
  // it is left unreaped meanwhile, so it stays in the process table as a zombie.
  EXPECT_TRUE(wait_for_ticks(4)) << "the scanner stopped";
  std::string events = testing::reply_body(request("GET /events").bytes);
  EXPECT_TRUE(tree.reap()) << "the victim was not ended by SIGKILL";
  EXPECT_EQ(count(events, R"("action":"closed")"), 1u) << events;
  EXPECT_EQ(count(events, R"("action":"detected")"), 0u) << events;
  EXPECT_NE(events.find(R"("targetName":")" + program.name + R"(")"), std::string::npos);
  EXPECT_NE(events.find(R"("pid":)" + std::to_string(tree.parent)), std::string::npos);
  EXPECT_NE(events.find(R"("sessionId":")" + session_id + R"(")"), std::string::npos);
}

TEST(ScannerEndToEnd, DebugSessionLeavesTheVictimRunningAndRecordsDetected) {
  VictimProgram program;
  VictimTree tree(program);
  ASSERT_GT(tree.child, 0);
  RunningAgent agent;
  ASSERT_TRUE(agent.display.name()) << "Xvfb did not start";
  ASSERT_TRUE(agent.start()) << testing::reply_body(request("GET /status").bytes);

  const std::string session_id = "e2e-" + testing::random_suffix();
  auto reply = request("POST /session", session_body(session_id, "null", program.name));
  ASSERT_TRUE(reply.bytes.starts_with("HTTP/1.1 200")) << reply.bytes;
  ASSERT_NE(agent.state_file().find(session_id), std::string::npos) << "another agent answered";

  std::string events;
  for (auto deadline = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < deadline;) {
    events = testing::reply_body(request("GET /events").bytes);
    if (count(events, R"("action":"detected")") >= 2) break;
    std::this_thread::sleep_for(100ms);
  }
  // Parent and child both run the named program: two matches, both only recorded.
  EXPECT_EQ(count(events, R"("action":"detected")"), 2u) << events;
  EXPECT_EQ(count(events, R"("action":"closed")"), 0u) << events;
  EXPECT_FALSE(testing::process_gone(tree.parent));
  EXPECT_FALSE(testing::process_gone(tree.child));
}

}  // namespace
}  // namespace tarnwick
