// The real agent started from a terminal (a pseudo-terminal of the test, whose first process
// it is) outlives that terminal: closing it hangs the session up, and the agent keeps
// answering. A termination request still ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/agent_environment_linux.h"
#include "support/loopback_client.h"
#include "support/private_display.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 4517;

bool status_answers() {
  return testing::exchange(
             kPort, "GET /status HTTP/1.1\r\nHost: 127.0.0.1:4517\r\nContent-Length: 0\r\n\r\n")
      .bytes.starts_with("HTTP/1.1 200");
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Waits for the child's end; its status, or none when the bound ran out first.
std::optional<int> wait_for_end(pid_t pid, std::chrono::milliseconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

TEST(HangUpEndToEnd, AgentKeepsAnsweringAfterItsTerminalIsClosedAndEndsAtATerminationRequest) {
  testing::PrivateDisplay display;
  ASSERT_TRUE(display.name()) << "Xvfb did not start";
  std::string pattern = (fs::temp_directory_path() / "tarnwick-e2e-home-XXXXXX").string();
  const std::string home = mkdtemp(pattern.data());
  const std::string stderr_path = home + "/stderr.txt";

  int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string terminal_name = ptsname(terminal);

  std::vector<std::string> env = testing::agent_environment(home, display.name());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The first process of a session of its own, whose controlling terminal is ours; its
    // standard error goes to a file, where a failed bind would show.
    setsid();
    int tty = open(terminal_name.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(err, 2);
    execle(TARNWICK_BINARY, TARNWICK_BINARY, static_cast<char*>(nullptr), envp.data());
    _exit(127);
  }
  close(err);
  ASSERT_GT(pid, 0);

  bool ready = false;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       !ready && std::chrono::steady_clock::now() < deadline;) {
    ready = status_answers();
    if (!ready) std::this_thread::sleep_for(100ms);
  }
  const bool own_port = read_text(stderr_path).find("failed to bind") == std::string::npos;

  close(terminal);  // the terminal goes: its session is hung up
  std::this_thread::sleep_for(1s);
  auto early_end = wait_for_end(pid, 0ms);
  const bool alive = !early_end;
  const bool answers = alive && status_answers();

  // Signalled only while it is ours and not yet reaped.
  std::optional<int> status;
  if (alive) {
    kill(pid, SIGTERM);
    status = wait_for_end(pid, 30s);
    if (!status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);

  ASSERT_TRUE(ready) << "the agent did not answer";
  ASSERT_TRUE(own_port) << "another agent holds the port";
  ASSERT_TRUE(alive) << "the agent ended with its terminal (status " << *early_end << ")";
  EXPECT_TRUE(answers);
  ASSERT_TRUE(status) << "a termination request did not end the agent";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

}  // namespace
}  // namespace tarnwick
