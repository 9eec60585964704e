// The Windows agent under wine, on 127.0.0.1:4517 with its own APPDATA: the routes answer, a
// session is kept in the data folder and ending it leaves its abandon event in the log.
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
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/utf16_windows.h"
#include "support/loopback_client.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
constexpr std::uint16_t kPort = 4517;

// The agent with APPDATA set to a fresh folder, ended (it has no other way out) at the end.
class WindowsAgent {
 public:
  // With `beside_standins` the agent runs from a copy next to the build's stand-in "tasklist"
  // and "taskkill", which it then finds before the system's.
  explicit WindowsAgent(bool beside_standins = false) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    appdata_ = platform::narrow(temp) + "tarnwick-e2e-" + std::to_string(GetCurrentProcessId());
    platform::create_folders(appdata_);
    SetEnvironmentVariableW(L"APPDATA", platform::widen(appdata_).c_str());
    std::filesystem::path program(platform::widen(TARNWICK_BINARY));
    if (beside_standins) {
      // The stand-ins are built beside the test programs, in the build tree's tests folder.
      auto standins = program.parent_path().parent_path() / "tests";
      auto bin = std::filesystem::path(platform::widen(appdata_)) / "bin";
      std::filesystem::create_directories(bin);
      for (const wchar_t* name : {L"tasklist.exe", L"taskkill.exe"}) {
        std::filesystem::copy_file(standins / name, bin / name);
      }
      std::filesystem::copy_file(program, bin / program.filename());
      program = bin / program.filename();
    }
    std::wstring binary = program.wstring();
    std::wstring command_line = L"\"" + binary + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(binary.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, &startup, &info_) != 0;
  }
  ~WindowsAgent() {
    if (started_) {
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
      if (platform::connect_loopback(kPort)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool running() const {
    return started_ && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
  }
  std::string folder() const { return appdata_; }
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
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (platform::connect_loopback(kPort)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

TEST(WindowsAgentHttp, AnswersTheRoutesAndKeepsTheSessionInItsDataFolder) {
  ASSERT_TRUE(port_is_free()) << "127.0.0.1:4517 is taken by another program";
  WindowsAgent agent;
  ASSERT_TRUE(agent.wait_until_listening());

  std::string options = call("OPTIONS /anything");
  EXPECT_EQ(options, testing::expected_reply("204 No Content", "{}"));
  EXPECT_TRUE(call("GET /nowhere").starts_with("HTTP/1.1 404 Not Found\r\n"));
  std::string status = call("GET /status");
  EXPECT_TRUE(status.starts_with("HTTP/1.1 200 OK\r\n")) << status;
  EXPECT_EQ(testing::reply_body(call("GET /health")), testing::reply_body(status));

  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string session =
      R"({"activeSession":{"id":"s-win","sceneId":"scene-1","sceneName":"Deep Work",)"
      R"("task":"Write","forceLevel":"standard","intervention":"block","startAt":)" +
      std::to_string(now) + R"(,"endAt":)" + std::to_string(now + 3600000) +
      R"(},"scene":null,"appRules":[{"id":"r1","label":"tarnwick-no-such-app",)"
      R"("processNames":["tarnwick-no-such-app.exe"],"bundleIds":[]}]})";
  std::string synced = call("POST /session", session);
  ASSERT_TRUE(synced.starts_with("HTTP/1.1 200 OK\r\n")) << synced;
  EXPECT_NE(synced.find("\"s-win\""), std::string::npos) << synced;
  std::string saved = agent.data_file("agent-state.json");
  EXPECT_NE(saved.find("\"id\": \"s-win\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"lastAction\": \"session-synced\""), std::string::npos) << saved;

  EXPECT_TRUE(call("POST /session", "{").starts_with("HTTP/1.1 400 Bad Request\r\n"));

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
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (agent.data_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(WindowsAgentScanner, EndsTheMatchingProcessWithTaskkillAndRecordsIt) {
  ASSERT_TRUE(port_is_free()) << "127.0.0.1:4517 is taken by another program";
  // The process list the stand-in prints: one row the rule names, under an id no real process
  // has, and one it does not.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::string work =
      platform::narrow(temp) + "tarnwick-e2e-scan-" + std::to_string(GetCurrentProcessId());
  platform::create_folders(work);
  const std::string rows = platform::join_path(work, "rows.csv");
  const std::string kills = platform::join_path(work, "taskkill.log");
  platform::replace_file_contents(
      rows,
      "\"Tarnwick-Victim-7f3a.exe\",\"4000000000\",\"Console\",\"1\",\"2,048 K\"\r\n"
      "\"explorer.exe\",\"4000000001\",\"Console\",\"1\",\"9,000 K\"\r\n");
  SetEnvironmentVariableW(L"TARNWICK_STANDIN_TASKLIST", platform::widen(rows).c_str());
  SetEnvironmentVariableW(L"TARNWICK_STANDIN_TASKKILL_LOG", platform::widen(kills).c_str());

  {
    WindowsAgent agent(true);
    ASSERT_TRUE(agent.wait_until_listening());
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    std::string session =
        R"({"activeSession":{"id":"s-scan","sceneId":"scene-1","sceneName":"Deep Work",)"
        R"("task":"Write","forceLevel":"deadlock","intervention":"block","startAt":)" +
        std::to_string(now) + R"(,"endAt":)" + std::to_string(now + 3600000) +
        R"(},"scene":null,"appRules":[{"id":"r1","label":"Victim",)"
        R"("processNames":["tarnwick-victim-7f3a"],"bundleIds":[]}]})";
    ASSERT_TRUE(call("POST /session", session).starts_with("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(wait_for_text(agent, "events.jsonl", "\"rawValue\":\"Tarnwick-Victim-7f3a.exe\""))
        << agent.data_file("events.jsonl") << agent.data_file("agent-state.json");
    std::string log = agent.data_file("events.jsonl");
    EXPECT_NE(log.find("\"action\":\"closed\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"pid\":4000000000"), std::string::npos) << log;
    EXPECT_EQ(log.find("explorer"), std::string::npos) << log;
    EXPECT_TRUE(wait_for_text(agent, "agent-state.json", "\"lastAction\": \"matched-1\""));
  }
  auto killed = platform::read_whole_file(kills).value_or("");
  EXPECT_TRUE(killed.starts_with("/PID|4000000000|/T|/F\n")) << killed;
  EXPECT_EQ(killed.find("4000000001"), std::string::npos) << killed;
  SetEnvironmentVariableW(L"TARNWICK_STANDIN_TASKLIST", nullptr);
  SetEnvironmentVariableW(L"TARNWICK_STANDIN_TASKKILL_LOG", nullptr);
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(platform::widen(work)), ec);
}

}  // namespace
}  // namespace tarnwick
