// The Windows agent under wine, on 127.0.0.1:4517 with its own APPDATA: the routes answer, a
// session is kept in the data folder and ending it leaves its abandon event in the log; the
// scanner ends a real process tree of the test's own; a second agent reports the taken port.
#include <gtest/gtest.h>
#include <winsock2.h>
// clang-format off
#include <windows.h>
// clang-format on

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/time_value.h"
#include "platform/child_process_windows.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/utf16_windows.h"
#include "support/loopback_client.h"
#include "windows/victims_windows.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
// The agent listens on this fixed port; each test first waits until no other program answers on
// it.
constexpr std::uint16_t kPort = 4517;

// The agent with APPDATA set to a fresh folder, ended (it has no other way out) at the end.
class WindowsAgent {
 public:
  // `error_file`, when given, receives the agent's standard error.
  explicit WindowsAgent(const std::string& tag = "", const std::string& error_file = "") {
    // APPDATA becomes <temp>tarnwick-e2e-<test pid><tag>, so a second agent given a tag in the
    // same test does not share the first one's folder.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    appdata_ =
        platform::narrow(temp) + "tarnwick-e2e-" + std::to_string(GetCurrentProcessId()) + tag;
    platform::create_folders(appdata_);
    // Set in this process's own environment, which CreateProcessW passes on to the child because
    // it is given no environment block.
    SetEnvironmentVariableW(L"APPDATA", platform::widen(appdata_).c_str());
    std::wstring binary = std::filesystem::path(platform::widen(TARNWICK_BINARY)).wstring();
    std::wstring command_line = L"\"" + binary + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE error = nullptr;
    if (!error_file.empty()) {
      // The handle is inheritable so that the child can write its standard error to it; handle
      // inheritance is passed to CreateProcessW as true only in this case.
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      error = CreateFileW(platform::widen(error_file).c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      // STARTF_USESTDHANDLES takes all three handles, so input and output are set to this
      // process's own.
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
      startup.hStdError = error;
    }
    started_ = CreateProcessW(binary.c_str(), command_line.data(), nullptr, nullptr,
                              error != nullptr, 0, nullptr, nullptr, &startup, &info_) != 0;
    // Once the process is created the child holds its own copy, so the parent's copy is closed at
    // once.
    if (error != nullptr) CloseHandle(error);
  }
  ~WindowsAgent() {
    if (started_) {
      // Terminates the agent, waits up to 10 s, then closes both handles from CreateProcessW; the
      // folder is removed afterwards, with errors ignored.
      TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, 10000);
      CloseHandle(info_.hThread);
      CloseHandle(info_.hProcess);
    }
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(platform::widen(appdata_)), ec);
  }
  bool wait_until_listening() const {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!running()) return false;
      // Unlike the Linux test, any answer on the port counts here, which is why each test first
      // waits for the port to be free.
      if (testing::connect_loopback(kPort)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool running() const {
    // A zero-length wait returns WAIT_TIMEOUT only while the process has not ended.
    return started_ && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
  }
  std::string folder() const { return appdata_; }
  // Reads a file under <APPDATA>/Tarnwick; a missing or unreadable file gives an empty string.
  std::string data_file(const char* name) const {
    return platform::read_whole_file(
               platform::join_path(platform::join_path(appdata_, "Tarnwick"), name))
        .value_or("");
  }

 private:
  std::string appdata_;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

// Returns the whole reply, status line and headers included, unlike the Linux call, which returns
// only the body.
std::string call(const std::string& method_path, const std::string& body = "") {
  std::string text = method_path + " HTTP/1.1\r\nHost: 127.0.0.1:4517\r\n";
  if (!body.empty()) {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return testing::exchange(kPort, text + "\r\n" + body).bytes;
}

// Another agent on this machine (a test run of the Linux build, say) may hold the port for a
// while; the replies must come from ours.
bool port_is_free() {
  // Waits up to 120 s, polling every 200 ms, until connections to the port fail.
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (testing::connect_loopback(kPort)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

TEST(WindowsAgentHttp, AnswersTheRoutesAndKeepsTheSessionInItsDataFolder) {
  ASSERT_TRUE(port_is_free()) << "127.0.0.1:4517 is taken by another program";
  WindowsAgent agent;
  ASSERT_TRUE(agent.wait_until_listening());

  // OPTIONS on any path answers 204 with the reply that expected_reply builds for an empty object;
  // an unknown path gets 404, and /health has the same body as /status.
  std::string options = call("OPTIONS /anything");
  EXPECT_EQ(options, testing::expected_reply("204 No Content", "{}"));
  EXPECT_TRUE(call("GET /nowhere").starts_with("HTTP/1.1 404 Not Found\r\n"));
  std::string status = call("GET /status");
  EXPECT_TRUE(status.starts_with("HTTP/1.1 200 OK\r\n")) << status;
  EXPECT_EQ(testing::reply_body(call("GET /health")), testing::reply_body(status));

  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // A standard session lasting an hour, with one rule naming a program that does not exist, so the
  // scanner has nothing to end.
  std::string session =
      R"({"activeSession":{"id":"s-win","sceneId":"scene-1","sceneName":"Deep Work",)"
      R"("task":"Write","forceLevel":"standard","intervention":"block","startAt":)" +
      std::to_string(now) + R"(,"endAt":)" + std::to_string(now + 3600000) +
      R"(},"scene":null,"appRules":[{"id":"r1","label":"tarnwick-no-such-app",)"
      R"("processNames":["tarnwick-no-such-app.exe"],"bundleIds":[]}]})";
  std::string synced = call("POST /session", session);
  ASSERT_TRUE(synced.starts_with("HTTP/1.1 200 OK\r\n")) << synced;
  EXPECT_NE(synced.find("\"s-win\""), std::string::npos) << synced;
  // The state file is pretty-printed, hence the space after each colon, while the reply is
  // compact.
  std::string saved = agent.data_file("agent-state.json");
  EXPECT_NE(saved.find("\"id\": \"s-win\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"lastAction\": \"session-synced\""), std::string::npos) << saved;

  // A body that is not complete JSON is refused with 400.
  EXPECT_TRUE(call("POST /session", "{").starts_with("HTTP/1.1 400 Bad Request\r\n"));

  // Stopping is recorded as an abandoned event, both in /events and as a line of events.jsonl, and
  // the agent keeps running.
  std::string stopped = call("POST /stop");
  EXPECT_TRUE(stopped.starts_with("HTTP/1.1 200 OK\r\n")) << stopped;
  std::string events = testing::reply_body(call("GET /events"));
  EXPECT_NE(events.find("\"action\":\"abandoned\""), std::string::npos) << events;
  std::string log = agent.data_file("events.jsonl");
  EXPECT_NE(log.find("\"sessionId\":\"s-win\""), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("}\n")) << log;
  EXPECT_TRUE(agent.running());
}

// Waits until the text appears in the data file.
bool wait_for_text(const WindowsAgent& agent, const char* file, const std::string& text) {
  // Polls every 100 ms for up to 30 s, reading the file afresh each time.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (agent.data_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A session of the given force level with one rule that names only the victim.
std::string victim_session(const std::string& id, const std::string& force_level,
                           const std::string& victim) {
  // startAt is now and endAt is one hour later; the single rule r1, labelled Victim, names only
  // the exact victim name, so the child's name never matches.
  auto now = now_ms();
  return R"({"activeSession":{"id":")" + id +
         R"(","sceneId":"scene-1","sceneName":"Deep Work","task":"Write","forceLevel":")" +
         force_level + R"(","intervention":"block","startAt":)" + std::to_string(now) +
         R"(,"endAt":)" + std::to_string(now + 3600000) +
         R"(},"scene":null,"appRules":[{"id":"r1","label":"Victim","processNames":[")" + victim +
         R"("],"bundleIds":[]}]})";
}

// The lines of events.jsonl that name the process id.
std::vector<std::string> event_lines_of(const WindowsAgent& agent, DWORD pid) {
  std::vector<std::string> lines;
  std::string log = agent.data_file("events.jsonl");
  // The trailing comma keeps pid 12 from matching a line that holds "pid":123.
  const std::string key = "\"pid\":" + std::to_string(pid) + ",";
  std::size_t start = 0;
  // Splits on newlines. A last line without one is still examined, and the empty piece after a
  // final newline never matches the key.
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (line.find(key) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// TARNWICK_TEST_VICTIM is a compile-time macro, held here as a wide path for VictimChain.
const std::filesystem::path kVictim = platform::widen(TARNWICK_TEST_VICTIM);

TEST(WindowsAgentScanner, AnEnforcedSessionEndsTheMatchingTreeAndRecordsItClosedOnce) {
  ASSERT_TRUE(port_is_free()) << "127.0.0.1:4517 is taken by another program";
  // A fresh random name for this run's chain: the root runs as <name>.exe and its child as
  // <name>-child.exe.
  const std::string victim = testing::random_victim_name();
  // The child carries another name, which the rule does not match: it goes with its parent.
  testing::VictimChain chain(
      kVictim, {platform::widen(victim + ".exe"), platform::widen(victim + "-child.exe")});
  ASSERT_TRUE(chain.started());
  ASSERT_TRUE(chain.wait_until_all_run());
  const DWORD pid = chain.root_pid();

  WindowsAgent agent;
  ASSERT_TRUE(agent.wait_until_listening());
  ASSERT_TRUE(call("POST /session", victim_session("s-scan", "standard", victim))
                  .starts_with("HTTP/1.1 200 OK\r\n"));
  // Timing starts once the session has been accepted.
  const auto posted = std::chrono::steady_clock::now();
  // Within two scan periods of the session's arrival.
  EXPECT_TRUE(chain.wait_until_all_gone(3s));
  const auto took = std::chrono::steady_clock::now() - posted;
  // The 3 s wait above only measures; this longer wait makes sure the chain has ended before the
  // log is read, and the measured time is judged afterwards.
  ASSERT_TRUE(chain.wait_until_all_gone(30s)) << "still running";
  EXPECT_LE(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();

  ASSERT_TRUE(wait_for_text(agent, "events.jsonl", "\"pid\":" + std::to_string(pid) + ","))
      << agent.data_file("events.jsonl") << agent.data_file("agent-state.json");
  // Three more scan periods: the process is gone, so nothing more is recorded.
  std::this_thread::sleep_for(4500ms);
  // Exactly one line may name the root pid: the close is recorded once and later scans find
  // nothing more.
  auto lines = event_lines_of(agent, pid);
  ASSERT_EQ(lines.size(), 1u) << agent.data_file("events.jsonl");
  // Every field as the scanner fills it; the two clock readings are digits, in order.
  const std::string& line = lines[0];
  const std::string id_start = "{\"id\":\"event-";
  const std::string created_key = "\"createdAt\":\"";
  // The id reads event-<ms>-<pid>, so the first '-' after the prefix ends the millisecond part.
  const std::size_t id_end = line.find('-', id_start.size());
  // rfind takes the last createdAt, whose value runs up to the closing quote and brace, hence
  // size() - 2 below.
  const std::size_t created_at = line.rfind(created_key);
  ASSERT_TRUE(line.starts_with(id_start) && id_end != std::string::npos &&
              created_at != std::string::npos && line.ends_with("\"}"))
      << line;
  const std::string id_ms = line.substr(id_start.size(), id_end - id_start.size());
  const std::size_t created_start = created_at + created_key.size();
  const std::string created = line.substr(created_start, line.size() - 2 - created_start);
  for (const std::string& digits : {id_ms, created}) {
    ASSERT_FALSE(digits.empty()) << line;
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << line;
  }
  // The millisecond reading in the id must be no later than createdAt.
  EXPECT_LE(std::stoll(id_ms), std::stoll(created)) << line;
  // The whole line must match field by field in this order: id, sessionId, targetType, targetName,
  // rawValue as the matched executable, pid, action closed, createdAt.
  EXPECT_EQ(line, id_start + id_ms + "-" + std::to_string(pid) +
                      R"(","sessionId":"s-scan","targetType":"app","targetName":"Victim",)"
                      R"("rawValue":")" +
                      victim + R"(.exe","pid":)" + std::to_string(pid) +
                      R"(,"action":"closed","createdAt":")" + created + "\"}");
  // The child ended along with its parent, but no line of the log may name it.
  EXPECT_EQ(agent.data_file("events.jsonl").find(victim + "-child"), std::string::npos);
  EXPECT_TRUE(agent.running());
}

TEST(WindowsAgentScanner, ADebugSessionLeavesTheTreeRunningAndRecordsItDetected) {
  ASSERT_TRUE(port_is_free()) << "127.0.0.1:4517 is taken by another program";
  const std::string victim = testing::random_victim_name();
  testing::VictimChain chain(
      kVictim, {platform::widen(victim + ".exe"), platform::widen(victim + "-child.exe")});
  ASSERT_TRUE(chain.started());
  ASSERT_TRUE(chain.wait_until_all_run());

  WindowsAgent agent;
  ASSERT_TRUE(agent.wait_until_listening());
  ASSERT_TRUE(call("POST /session", victim_session("s-debug", "debug", victim))
                  .starts_with("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(wait_for_text(agent, "events.jsonl", "\"action\":\"detected\""))
      << agent.data_file("events.jsonl");
  // Three more scan periods: both still run, the match stays one event.
  std::this_thread::sleep_for(4500ms);
  // A debug session only detects, so the whole chain must still be running after the extra wait.
  EXPECT_TRUE(chain.all_running());
  auto lines = event_lines_of(agent, chain.root_pid());
  ASSERT_EQ(lines.size(), 1u) << agent.data_file("events.jsonl");
  EXPECT_NE(lines[0].find(R"("sessionId":"s-debug","targetType":"app","targetName":"Victim")"),
            std::string::npos)
      << lines[0];
  // The state file's last action must come to read matched-1.
  EXPECT_TRUE(wait_for_text(agent, "agent-state.json", "\"lastAction\": \"matched-1\""));
}

TEST(WindowsAgentHttp, ASecondAgentWritesTheBindFailureToAFileAtOnce) {
  ASSERT_TRUE(port_is_free()) << "127.0.0.1:4517 is taken by another program";
  WindowsAgent first;
  ASSERT_TRUE(first.wait_until_listening());
  // The error file sits in the first agent's folder, which its destructor removes; the tag gives
  // the second agent an APPDATA of its own.
  const std::string error_file = platform::join_path(first.folder(), "second-stderr.txt");
  const std::string expected =
      "[Tarnwick] failed to bind 127.0.0.1:4517: " + platform::system_message(WSAEADDRINUSE) + "\n";
  WindowsAgent second("-second", error_file);
  // Only 3 s are allowed, so the full line must reach the file soon after the start and not only
  // when the process exits.
  auto deadline = std::chrono::steady_clock::now() + 3s;
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    text = platform::read_whole_file(error_file).value_or("");
    if (text == expected) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(text, expected);
  // It runs on without the interface, and the first one still answers.
  std::this_thread::sleep_for(4500ms);
  EXPECT_TRUE(second.running());
  EXPECT_TRUE(call("GET /status").starts_with("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace tarnwick
