// The real binary, on port 4517 with a temporary HOME: sessions over HTTP, restarts, files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/record_write.h"
#include "agent/storage.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "support/agent_environment_linux.h"
#include "support/loopback_client.h"
#include "support/private_display.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The binary listens on this fixed port, and every helper here talks to it; owns_port matches the
// same address and port written in hex.
constexpr std::uint16_t kPort = 4517;

std::string temp_folder() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
  // std::string and the returned pointer is that string's buffer.
  std::string pattern = (fs::temp_directory_path() / "tarnwick-e2e-XXXXXX").string();
  return std::string(::mkdtemp(pattern.data()));
}

// Wall-clock milliseconds since the epoch, the unit that the session bodies use for startAt and
// endAt.
std::uint64_t now_millis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// One display for every run of this program: the binary's window needs one.
const std::optional<std::string>& display_name() {
  // A function-local static, created on first use and kept for the rest of the test program, so
  // every agent started in this run gets the same display.
  static testing::PrivateDisplay display;
  return display.name();
}

// Another agent on the machine may still hold the port; wait until it is free.
bool port_free(std::chrono::seconds limit = 60s) {
  // The port counts as free once a loopback connection fails; it is polled every 50 ms until the
  // limit, which is 60 s by default.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!testing::connect_loopback(kPort)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The window's engine processes outlive a killed agent for a moment and may still write below
// its home; the folder goes once they have.
void remove_home(const std::string& home) {
  // Up to 50 attempts 100 ms apart, about five seconds in all; failures are swallowed, so a folder
  // that never goes is left behind without failing the test.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code failed;
    fs::remove_all(home, failed);
    if (!failed) return;
    std::this_thread::sleep_for(100ms);
  }
}

// One run of the real binary with HOME set to the test's folder and the Windows folder
// variables unset, so that its data folder is <home>/Tarnwick.
class AgentProcess {
 public:
  // Standard error goes to <home>/stderr.txt, truncated at each start, and standard input reads
  // /dev/null; the child applies these file actions before the binary runs.
  explicit AgentProcess(const std::string& home) : stderr_path_(home + "/stderr.txt") {
    std::vector<std::string> env = testing::agent_environment(home, display_name());
    std::vector<char*> envp;
    // envp points into the strings of env, so env must outlive the posix_spawn call; the array
    // ends with the null pointer that exec expects.
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string binary = TARNWICK_BINARY;
    char* argv[] = {binary.data(), nullptr};
    // A failed spawn leaves pid_ at -1, which running() and kill() treat as no process at all.
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~AgentProcess() { kill(); }

  // True once this process itself listens on the port (other agents on the machine may hold
  // it); false when it could not bind, ended, or the wait ran out.
  bool wait_until_listening(std::chrono::milliseconds limit = 20s) const {
    // Each 10 ms the checks run in order: an ended process or a written bind failure gives false
    // at once, and only then does ownership of the port give true. A mere answer on the port is
    // not enough, since another agent could be the one listening.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!running() || contains_bind_failure()) return false;
      if (owns_port()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool contains_bind_failure() const {
    // Looks for the message the agent writes when the port is taken;
    // TakenPortIsReportedAndTheAgentRunsOn checks that message in full.
    return standard_error().find("failed to bind") != std::string::npos;
  }
  // The listening socket of 127.0.0.1:4517 in /proc/net/tcp is one of this process's files.
  bool owns_port() const {
    std::string inode;
    // A table that cannot be read counts as empty, so the answer is then false.
    std::istringstream table(platform::read_whole_file("/proc/net/tcp").value_or(""));
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
      // Only the first ten whitespace-separated fields are read, and the tenth is the socket's
      // inode; the header line parses as well but never matches.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> node;
      if (local == "0100007F:11A5" && state == "0A") inode = node;
    }
    if (inode.empty()) return false;
    std::error_code ec;
    // Each descriptor of the process is a symlink, and a socket reads as socket:[<inode>], so a
    // match means this pid holds the listening socket. Errors from the iterator or from
    // read_symlink only end or skip the search.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
      if (fs::read_symlink(fd.path(), ec).string() == "socket:[" + inode + "]") return true;
    }
    return false;
  }
  // waitpid with WNOHANG returns 0 only while the child is alive; the first call after it ends
  // reaps it and later calls fail, so both cases read as not running.
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void kill() {
    // The destructor calls this too; resetting pid_ to -1 makes a second call do nothing, and the
    // blocking waitpid reaps the killed child.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string standard_error() const {
    // The file is read afresh on each call, so callers can poll it while the process writes; a
    // missing file reads as empty.
    return platform::read_whole_file(stderr_path_).value_or("");
  }

 private:
  std::string stderr_path_;
  pid_t pid_ = -1;
};

// Starts the binary until it is this run that holds the port.
std::unique_ptr<AgentProcess> start_agent(const std::string& home) {
  // At most ten starts. Each one first waits for the port to be free and gives up entirely if it
  // never is. A start that loses the port is destroyed, which kills it, before the next attempt.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!port_free()) break;
    auto agent = std::make_unique<AgentProcess>(home);
    if (agent->wait_until_listening()) return agent;
    // Another agent bound the port first: try again once it has gone.
  }
  return nullptr;
}

// A minimal HTTP/1.1 request. The JSON headers are added only for a non-empty body, and
// Content-Length is the body's size in bytes.
std::string request(const std::string& method_path, const std::string& body = "") {
  std::string text = method_path + " HTTP/1.1\r\nHost: 127.0.0.1:4517\r\n";
  if (!body.empty()) {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + body;
}

std::string call(const std::string& method_path, const std::string& body = "") {
  // Sends one request on a fresh loopback exchange and returns only the body of the reply.
  return testing::reply_body(testing::exchange(kPort, request(method_path, body)).bytes);
}

// A session that ends in an hour; its rules name programs that do not exist.
std::string session_body(const std::string& id, const std::string& force, int rules = 1) {
  std::uint64_t now = now_millis();
  // startAt is now and endAt is now plus 3,600,000 ms, one hour later; the force level appears
  // both in the session and in the scene.
  std::string body = R"({"activeSession":{"id":")" + id +
                     R"(","sceneId":"scene-1","sceneName":"Deep Work","task":"Write",)"
                     R"("forceLevel":")" +
                     force + R"(","intervention":null,"startAt":)" + std::to_string(now) +
                     R"(,"endAt":)" + std::to_string(now + 3600000) +
                     R"(},"scene":{"id":"scene-1","name":"Deep Work","durationMinutes":60,)"
                     R"("forceLevel":")" +
                     force + R"(","task":"Write"},"appRules":[)";
  // With rules = 2 the list holds rule-0 and rule-1, joined by a comma, each naming
  // tarnwick-absent-<i>.exe and its -helper.exe.
  for (int i = 0; i < rules; ++i) {
    if (i > 0) body += ",";
    body += R"({"id":"rule-)" + std::to_string(i) + R"(","label":"Nothing )" + std::to_string(i) +
            R"(","processNames":["tarnwick-absent-)" + std::to_string(i) +
            R"(.exe","tarnwick-absent-)" + std::to_string(i) + R"(-helper.exe"],"bundleIds":[]})";
  }
  return body + "]}";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class AgentE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test needs the port to itself and gets a fresh mkdtemp folder as HOME; folder_ is the
    // data folder the binary uses under that HOME.
    ASSERT_TRUE(port_free()) << "port 4517 stays taken by another program";
    home_ = temp_folder();
    folder_ = DataFolder{home_ + "/Tarnwick"};
  }
  // This runs after the test body, so every agent made in the body has already been killed by its
  // destructor.
  void TearDown() override { remove_home(home_); }
  std::string state_path() const { return home_ + "/Tarnwick/agent-state.json"; }
  void write_state_file(const std::string& text) {
    // The data folder does not exist until the agent first saves, so it is created here before the
    // state file is written.
    fs::create_directories(home_ + "/Tarnwick");
    ASSERT_TRUE(platform::replace_file_contents(state_path(), text));
  }

  std::string home_;
  DataFolder folder_;
};

TEST_F(AgentE2E, SessionIsTakenAnsweredAndRestoredAfterARestart) {
  {
    auto agent = start_agent(home_);
    ASSERT_TRUE(agent) << "the agent did not start";
    std::string status = call("GET /status");
    EXPECT_TRUE(contains(status, R"("session":null,"sceneName":null,"appRules":[])")) << status;
    EXPECT_FALSE(fs::exists(home_ + "/Tarnwick"));  // nothing is created at start-up

    // A deadlock session makes the reply strict and unquittable; after it the state file must
    // exist and standard error must still be empty.
    std::string synced = call("POST /session", session_body("e2e-1", "deadlock"));
    EXPECT_TRUE(contains(synced, R"("enforce":true,"agentMode":"strict","canQuit":false)"))
        << synced;
    EXPECT_TRUE(contains(synced, R"("session":{"id":"e2e-1")")) << synced;
    EXPECT_TRUE(contains(synced, R"("lastAction":"session-synced")")) << synced;
    status = call("GET /status");
    EXPECT_TRUE(contains(status, R"("session":{"id":"e2e-1")")) << status;
    EXPECT_TRUE(fs::exists(state_path()));
    EXPECT_EQ(agent->standard_error(), "");
  }
  // The restarted agent must report the same session, scene and enforcement, which it can only
  // have from the state file.
  auto again = start_agent(home_);
  ASSERT_TRUE(again) << "the agent did not start";
  std::string status = call("GET /status");
  EXPECT_TRUE(contains(status, R"("enforce":true,"agentMode":"strict","canQuit":false)")) << status;
  EXPECT_TRUE(contains(status, R"("session":{"id":"e2e-1")")) << status;
  EXPECT_TRUE(contains(status, R"("sceneName":"Deep Work")")) << status;

  // Stopping clears the session but keeps the scene name and records one event, which is appended
  // to events.jsonl as a line ending in a newline.
  std::string stopped = call("POST /stop");
  EXPECT_TRUE(contains(stopped, R"("session":null,"sceneName":"Deep Work")")) << stopped;
  EXPECT_TRUE(contains(stopped, R"("eventCount":1)")) << stopped;
  auto log = platform::read_whole_file(home_ + "/Tarnwick/events.jsonl");
  ASSERT_TRUE(log);
  EXPECT_TRUE(contains(*log, R"("sessionId":"e2e-1","targetType":"agent")")) << *log;
  EXPECT_TRUE(log->ends_with("}\n"));
}

TEST_F(AgentE2E, EndedSessionIsDroppedAtStartWithoutSaving) {
  AgentState stored;
  // The session ended long ago, with endAt at 2000 ms, and was stored with enforce on and a last
  // action of matched-3.
  stored.activeSession =
      FocusSession{"ended",      std::nullopt, "Old", std::nullopt, std::string("deadlock"),
                   std::nullopt, 1000,         2000};
  stored.enforce = true;
  stored.lastAction = "matched-3";
  const std::string text = serialize_state_pretty(stored);
  write_state_file(text);
  // The agent is started twice, and after each run the file must still be byte for byte what was
  // written, so dropping the ended session is never saved.
  for (int start = 0; start < 2; ++start) {
    auto agent = start_agent(home_);
    ASSERT_TRUE(agent) << "the agent did not start";
    std::string status = call("GET /status");
    EXPECT_TRUE(contains(status, R"("enforce":false,"agentMode":"standard","canQuit":true)"))
        << status;
    EXPECT_TRUE(contains(status, R"("session":null)")) << status;
    // Until the scanner's first tick the last action is the stored one.
    if (contains(status, R"("lastScan":null)")) {
      EXPECT_TRUE(contains(status, R"("lastAction":"matched-3")")) << status;
    }
    EXPECT_EQ(platform::read_whole_file(state_path()), text);
  }
}

TEST_F(AgentE2E, UnreadableStateFileGivesTheDefaultAndIsKeptUntilTheFirstSave) {
  AgentState with_session;
  // A valid session ending an hour from now, used only to build the byte-order-mark case.
  with_session.activeSession = FocusSession{"kept",
                                            std::nullopt,
                                            "Kept",
                                            std::nullopt,
                                            std::string("deadlock"),
                                            std::nullopt,
                                            1,
                                            TimeMs{now_millis()} + 3600000};
  with_session.lastAction = "session-synced";
  const std::string valid = serialize_state_pretty(with_session);
  // A truncated document, valid text behind a byte-order mark, an object without enforce, and an
  // empty file: each must give the default state.
  const std::string texts[] = {
      "{\"activeSession\": nul",
      "\xef\xbb\xbf" + valid,                                // a byte-order mark
      R"({"appRules":[],"events":[],"lastAction":"idle"})",  // no "enforce"
      "",
  };
  for (const auto& text : texts) {
    write_state_file(text);
    auto agent = start_agent(home_);
    ASSERT_TRUE(agent) << "the agent did not start";
    std::string status = call("GET /status");
    EXPECT_TRUE(contains(status, R"("session":null,"sceneName":null,"appRules":[],)"
                                 R"("blockedApps":[],"eventCount":0,"events":[])"))
        << status;
    // Starting must leave the file as it was; only the save after /complete replaces it, and the
    // pretty-printed file then holds the completed action.
    EXPECT_EQ(platform::read_whole_file(state_path()), text);
    call("POST /complete");
    EXPECT_TRUE(contains(platform::read_whole_file(state_path()).value_or(""),
                         "\"lastAction\": \"session-completed\""));
  }
}

TEST_F(AgentE2E, TakenPortIsReportedAndTheAgentRunsOn) {
  auto first = start_agent(home_);
  ASSERT_TRUE(first) << "the agent did not start";
  // The second one holds a session with a rule, so that each tick of its scanner saves its
  // state: the file's "lastScan" shows that it runs on without the server.
  const std::string second_home = temp_folder();
  AgentState stored;
  stored.activeSession = FocusSession{"runs-on",    std::nullopt, "Focus", std::nullopt,
                                      std::nullopt, std::nullopt, 1,       now_millis() + 3600000};
  stored.appRules = {AppRule{"rule-0", "Nothing", {"tarnwick-absent-0.exe"}, {}}};
  fs::create_directories(second_home + "/Tarnwick");
  ASSERT_TRUE(platform::replace_file_contents(second_home + "/Tarnwick/agent-state.json",
                                              serialize_state_pretty(stored)));
  // Started directly rather than through start_agent, since this agent is meant to fail to bind
  // while the first holds the port.
  AgentProcess second(second_home);
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // Polls up to 60 s for the first output on standard error; the tick loop below reuses the same
  // deadline.
  while (second.standard_error().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(second.standard_error(),
            "[Tarnwick] failed to bind 127.0.0.1:4517: Address already in use\n");

  // Three ticks of the second's scanner, so at least three scan periods; the first answers
  // all along.
  std::optional<TimeMs> last_scan;
  // A tick is counted whenever the saved lastScan differs from the last value seen; each pass also
  // requires a 200 from the first agent and that it still owns the port.
  int ticks = 0;
  int answers = 0;
  // The loop stops early if the second agent ends or the shared deadline passes, and the check on
  // ticks below then reports it.
  while (ticks < 3 && second.running() && std::chrono::steady_clock::now() < deadline) {
    auto saved = load_state(DataFolder{second_home + "/Tarnwick"});
    if (saved && saved->lastScan && saved->lastScan != last_scan) {
      last_scan = saved->lastScan;
      ++ticks;
    }
    auto reply = testing::exchange(kPort, request("GET /status"));
    EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200")) << "the first agent does not answer";
    EXPECT_TRUE(first->owns_port());
    ++answers;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(ticks, 3) << "the second agent's scanner stopped";
  EXPECT_GT(answers, 0);
  EXPECT_TRUE(second.running()) << second.standard_error();
  EXPECT_TRUE(first->running());
  // Killed and its home removed here, since TearDown removes only the home of the fixture.
  second.kill();
  remove_home(second_home);
}

TEST_F(AgentE2E, KilledAtRandomMomentsTheStateFileAlwaysParses) {
  // Seeded from random_device, so the moments of the kills differ from one run to the next.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(20, 400);
  // Every id sent in any round; the session loaded after a kill must be one of them.
  std::set<std::string> posted;
  int saved_runs = 0;
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(port_free());
    auto agent = start_agent(home_);
    ASSERT_TRUE(agent) << "the agent did not start";
    std::atomic<bool> stop{false};
    std::vector<std::string> ids;
    // Posts debug sessions of 200 rules each, one after another with a 2 s wait per exchange,
    // until stop is set; ids is read only after the join.
    std::thread poster([&] {
      for (int n = 0; !stop.load(); ++n) {
        std::string id = "crash-" + std::to_string(round) + "-" + std::to_string(n);
        ids.push_back(id);
        testing::exchange(
            kPort,
            testing::Send{.parts = {request("POST /session", session_body(id, "debug", 200))},
                          .wait = 2s});
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    // The agent is killed 20 to 400 ms after it listens, while posts are still in flight; stop is
    // set only afterwards, so the poster keeps sending up to the kill.
    agent->kill();
    stop = true;
    poster.join();
    posted.insert(ids.begin(), ids.end());

    if (!fs::exists(state_path())) continue;  // killed before the first save
    ++saved_runs;
    auto loaded = load_state(folder_);
    // Whatever the moment of the kill, a file that exists must parse and must hold one of the
    // posted sessions together with all 200 of its rules.
    ASSERT_TRUE(loaded.has_value()) << "torn state file after round " << round;
    ASSERT_TRUE(loaded->activeSession.has_value());
    EXPECT_TRUE(posted.count(loaded->activeSession->id)) << loaded->activeSession->id;
    EXPECT_EQ(loaded->appRules.size(), 200u);
  }
  // At least one of the twenty rounds must have got as far as a save.
  EXPECT_GT(saved_runs, 0);
}

}  // namespace
}  // namespace tarnwick
