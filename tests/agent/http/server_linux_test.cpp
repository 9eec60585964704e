/*
 * Runs a real RunningHttpServer on a loopback port chosen by the system and talks to it through
 * testing::exchange and raw sockets. The tests check the exact reply bytes of each route. They
 * cover how partial, trickled, oversized or silent requests are routed, the refusal of foreign
 * Host and Origin headers, the state and files that /stop, /complete and /session leave, and
 * lingering for slow readers. Further tests cover a poisoned state lock and listener binding. Each
 * HttpServerTest gets a fresh temporary folder in SetUp; start builds the SharedAgent on that
 * folder and then the server on that agent, and TearDown stops the server before deleting the
 * folder.
 */
#include "agent/http/http_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/http/request.h"
#include "agent/record_write.h"
#include "agent/storage.h"
#include "platform/files.h"
#include "platform/process_self.h"
#include "support/loopback_client.h"

namespace tarnwick {
namespace {

using http::detail::kRequestLimit;
using testing::exchange;
using testing::expected_reply;
using testing::reply_body;
using testing::Send;

// The compact body that /status gives for default_state(). It holds "port":4517 although every
// test binds a port picked by the system, so this field does not echo the bound port.
constexpr std::string_view kDefaultStatus =
    R"({"ok":true,"platform":"windows","enforce":false,"agentMode":"standard","canQuit":true,)"
    R"("helperInstalled":false,"port":4517,"intervalMs":1500,"session":null,"sceneName":null,)"
    R"("appRules":[],"blockedApps":[],"eventCount":0,"events":[],"lastAction":"idle",)"
    R"("lastScan":null})";

// mkdtemp fills in the XXXXXX in place, so each call yields a new, empty directory.
std::string temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-http-XXXXXX").string();
  return std::string(::mkdtemp(pattern.data()));
}

// The session ends 3,600,000 ms (one hour) after now, so it is still running for the whole of any
// test.
FocusSession far_session(std::string id, std::string force = "deadlock") {
  FocusSession s;
  s.id = std::move(id);
  s.sceneName = "Deep Work";
  s.forceLevel = std::move(force);
  s.startAt = now_ms();
  s.endAt = now_ms() + 3600000;
  return s;
}

// An enforced session with a scene and one rule for chat.exe: the state that the stop, complete
// and foreign-peer tests start from.
AgentState state_with_session() {
  AgentState state;
  state.activeSession = far_session("s1");
  state.scene = SceneInfo{std::nullopt, "Deep Work", 50, std::string("deadlock"), std::nullopt};
  state.appRules.push_back({std::string("r1"), "Chat", {"chat.exe"}, {}});
  state.enforce = true;
  state.lastAction = "session-synced";
  return state;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = temp_folder(); }
  // The server goes first, so the folder is removed only once nothing serves from it.
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(folder_);
  }

  // The port is forced to 0 whatever the caller passed, so the system picks a free one. Emplacing
  // replaces any earlier agent, which is why a test that starts twice must reset server_ first.
  void start(AgentState state = default_state(), HttpServerConfig config = {}) {
    agent_.emplace(std::move(state), DataFolder{folder_});
    config.port = 0;
    auto started = RunningHttpServer::start(*agent_, config);
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
  }
  std::uint16_t port() const { return server_->port(); }
  // The whole reply as received, with exchange's default wait.
  std::string get(std::string request) { return exchange(port(), std::move(request)).bytes; }
  // A copy taken under the lock, so it can be compared after later requests.
  AgentState snapshot() { return *lock_state(*agent_); }
  // Empty when the file does not exist, which is how the tests prove that a route saved nothing.
  std::optional<std::string> file(const char* name) {
    return platform::read_whole_file(platform::join_path(folder_, name));
  }

  std::string folder_;
  std::optional<SharedAgent> agent_;
  std::unique_ptr<RunningHttpServer> server_;
};

// Routing compares method and path exactly and case by case. A query or fragment makes the path
// unknown, /health answers like /status, and OPTIONS answers 204 with "{}" for any target.
TEST_F(HttpServerTest, RoutesAnswerByTheirRequestLine) {
  start();
  const std::string not_found =
      expected_reply("404 Not Found", R"({"ok":false,"error":"not_found"})");
  const std::string status = expected_reply("200 OK", kDefaultStatus);
  struct Case {
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {"GET /status HTTP/1.1\r\n\r\n", status},
      {"GET /health HTTP/1.1\r\n\r\n", status},
      {"GET /status HTTP/1.1\nAccept: */*\n\n", status},
      {"GET /events HTTP/1.1\r\n\r\n", expected_reply("200 OK", "[]")},
      {"OPTIONS /anything/at/all HTTP/1.1\r\n\r\n", expected_reply("204 No Content", "{}")},
      {"OPTIONS * HTTP/1.1\r\n\r\n", expected_reply("204 No Content", "{}")},
      {"GET /status?verbose=1 HTTP/1.1\r\n\r\n", not_found},
      {"GET /status#x HTTP/1.1\r\n\r\n", not_found},
      {"GET /events?x=1 HTTP/1.1\r\n\r\n", not_found},
      {"GET /eventsx HTTP/1.1\r\n\r\n", not_found},
      {"get /status HTTP/1.1\r\n\r\n", not_found},
      {"GET /Status HTTP/1.1\r\n\r\n", not_found},
      {"GET / HTTP/1.1\r\n\r\n", not_found},
      {"DELETE /session HTTP/1.1\r\n\r\n", not_found},
      {"GET /session HTTP/1.1\r\n\r\n", not_found},
      {"POST /status HTTP/1.1\r\n\r\n", not_found},
      {"\r\n\r\n", not_found},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get(c.request), c.reply) << c.request;
  }
  // Every reply carries exactly the five headers, byte for byte.
  EXPECT_EQ(get("OPTIONS / HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 204 No Content\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 2\r\n"
            "\r\n"
            "{}");
  // 32 is the length of {"ok":false,"error":"not_found"}.
  EXPECT_EQ(not_found.substr(not_found.find("Content-Length")),
            "Content-Length: 32\r\n\r\n{\"ok\":false,\"error\":\"not_found\"}");
  // Nothing but reads happened.
  EXPECT_FALSE(file(kStateFileName).has_value());
}

// After shut_down_after the server routes whatever arrived. "GET /status" with no blank after the
// path gets 404, while "GET /status " gets the status, so a route needs the blank that ends its
// path.
TEST_F(HttpServerTest, RequestsWithoutTheirEndAreRoutedOnceThePeerStopsSending) {
  start();
  const std::string not_found =
      expected_reply("404 Not Found", R"({"ok":false,"error":"not_found"})");
  // Nothing at all, the path without its blank, and a line without a line feed.
  EXPECT_EQ(exchange(port(), Send{.parts = {}, .shut_down_after = true}).bytes, not_found);
  EXPECT_EQ(exchange(port(), Send{.parts = {"GET /status"}, .shut_down_after = true}).bytes,
            not_found);
  EXPECT_EQ(exchange(port(), Send{.parts = {"GET /status "}, .shut_down_after = true}).bytes,
            expected_reply("200 OK", kDefaultStatus));
}

// Each request promises more bytes than it sends and keeps its connection open, so only the 300 ms
// read deadline lets it be routed.
TEST_F(HttpServerTest, IncompleteRequestsAreRoutedOnWhatArrivedAtTheReadDeadline) {
  HttpServerConfig config;
  config.read_timeout = std::chrono::milliseconds(300);
  start(default_state(), config);
  const std::string status = expected_reply("200 OK", kDefaultStatus);
  // Each promises more than it sends, on a connection left open.
  const std::string requests[] = {
      "GET /status HTTP/1.1\r\nContent-Length: 5\r\n\r\n{}",
      "GET /status HTTP/1.1\r\nContent-Length: 50\r\nContent-Length: 2\r\n\r\n{}",
      "GET /status HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
      "GET /health HTTP/1.1\r\nContent-Length: 10\r\n\r\n",
      "GET /status HTTP/1.1\r\n",
      "GET /status HTTP/1.1\r\nAccept: */",
  };
  for (const auto& request : requests) {
    // Five seconds is far past the 300 ms deadline, so a missing reply is a failure, not a slow
    // one.
    auto reply = exchange(port(), Send{.parts = {request}, .wait = std::chrono::seconds(5)});
    EXPECT_EQ(reply.bytes, status) << request;
  }
  // A state-changing route too: its body is what arrived.
  auto reply =
      exchange(port(), Send{.parts = {"POST /complete HTTP/1.1\r\nContent-Length: 5\r\n\r\n{}"},
                            .wait = std::chrono::seconds(5)});
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << reply.bytes;
  EXPECT_EQ(snapshot().lastAction, "session-completed");
}

// Because the default read deadline is longer than the 3 s wait, a reply here proves the end of
// the headers was detected, not waited out.
TEST_F(HttpServerTest, HeadersEndAtTheFirstEmptyLineHoweverTheLinesEnd) {
  start();  // the read deadline is far beyond the wait below
  const std::string status = expected_reply("200 OK", kDefaultStatus);
  const std::string requests[] = {
      "GET /status HTTP/1.1\r\nAccept: */*\r\n\r\n",
      "GET /status HTTP/1.1\nAccept: */*\n\n",
      "GET /status HTTP/1.1\nAccept: */*\n\r\n",
      "GET /status HTTP/1.1\r\nAccept: */*\r\n\n",
  };
  for (const auto& request : requests) {
    auto reply = exchange(port(), Send{.parts = {request}, .wait = std::chrono::seconds(3)});
    EXPECT_EQ(reply.bytes, status) << request;
  }
}

TEST_F(HttpServerTest, InvalidUtf8BecomesReplacementCharacterBeforeRouting) {
  start();
  // "\xff" turns into U+FFFD, so the line is no known route but the reply still comes.
  std::string reply =
      get("GET /st\xff"
          "atus HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply, expected_reply("404 Not Found", R"({"ok":false,"error":"not_found"})"));
  // A header value with a broken sequence is checked as decoded text.
  reply = get("GET /status HTTP/1.1\r\nOrigin: chrome-extension://\xc3(\r\n\r\n");
  EXPECT_EQ(reply, expected_reply("200 OK", kDefaultStatus));
}

// Every route is refused with 403, reads and OPTIONS included, for a foreign Origin, a null
// Origin, a foreign host, or a loopback host on another port.
TEST_F(HttpServerTest, ForeignOriginOrHostIsRefusedAndChangesNothing) {
  start(state_with_session());
  const AgentState before = snapshot();
  const std::string forbidden =
      expected_reply("403 Forbidden", R"({"ok":false,"error":"forbidden"})");
  // The last Host uses 4517, or 4518 when 4517 happens to be the bound port, so its port always
  // differs from the real one.
  const std::string foreign[] = {
      "Origin: https://evil.example\r\n",
      "Origin: null\r\n",
      "Host: evil.example:" + std::to_string(port()) + "\r\n",
      "Host: 127.0.0.1:" + std::to_string(port() == 4517 ? 4518 : 4517) + "\r\n",
  };
  const std::string routes[] = {"POST /stop",  "POST /complete", "GET /events",
                                "GET /status", "OPTIONS /stop",  "POST /session"};
  for (const auto& header : foreign) {
    for (const auto& route : routes) {
      std::string request = route + " HTTP/1.1\r\n" + header +
                            "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}";
      EXPECT_EQ(get(request), forbidden) << request;
    }
  }
  // Refused requests leave the state equal to its earlier copy and write no file.
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(file(kStateFileName).has_value());
  EXPECT_FALSE(file(kEventLogFileName).has_value());

  // The extension's own requests and local tools pass, the host name in any case.
  const std::string host = "Host: LocalHost:" + std::to_string(port()) + "\r\n";
  EXPECT_EQ(reply_body(get("GET /events HTTP/1.1\r\n" + host + "\r\n")), "[]");
  // An allowed Host together with an extension Origin is served, and the stop takes effect.
  std::string stop = get("POST /stop HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                         "\r\nOrigin: chrome-extension://abcdefghijklmnop\r\n\r\n");
  EXPECT_TRUE(stop.starts_with("HTTP/1.1 200 OK\r\n")) << stop;
  EXPECT_FALSE(snapshot().activeSession.has_value());
}

// The state starts with 200 old events. After the stop it holds 201, so none of the old ones is
// dropped.
TEST_F(HttpServerTest, StopRecordsOneAbandonEventBeyondTheCapAndSaves) {
  AgentState state = state_with_session();
  for (int i = 0; i < 200; ++i) {
    state.events.push_back({"event-" + std::to_string(i) + "-7", "old", "app", "Chat", "chat.exe",
                            7, "closed", std::to_string(i)});
  }
  start(state);
  std::string reply = get("POST /stop HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;

  AgentState after = snapshot();
  ASSERT_EQ(after.events.size(), 201u);
  const DistractionEvent& event = after.events.back();
  // The new event's id is "event-", a number, then "-abandon".
  EXPECT_TRUE(std::regex_match(event.id, std::regex("event-[0-9]+-abandon"))) << event.id;
  EXPECT_EQ(event.sessionId, "s1");
  EXPECT_EQ(event.targetType, "agent");
  EXPECT_EQ(event.targetName, "Abandon Session");
  EXPECT_EQ(event.rawValue, "strict");
  EXPECT_EQ(event.pid, platform::own_process_id());
  EXPECT_EQ(event.action, "abandoned");
  EXPECT_FALSE(after.activeSession.has_value());
  EXPECT_FALSE(after.enforce);
  EXPECT_EQ(after.lastAction, "session-abandoned");
  // The scene and the rules of the last session stay, and the status still names the scene.
  EXPECT_EQ(after.appRules, state.appRules);
  EXPECT_NE(reply_body(reply).find(R"("session":null,"sceneName":"Deep Work")"), std::string::npos);
  EXPECT_NE(reply_body(reply).find(R"("eventCount":201)"), std::string::npos);

  // The state file matches the pretty form of the new state. The event log holds only the new
  // event and its line feed, not the 200 earlier ones.
  EXPECT_EQ(file(kStateFileName), serialize_state_pretty(after));
  EXPECT_EQ(file(kEventLogFileName), serialize_event(event) + "\n");
}

// Both routes still answer and save when there is no session, and neither records an event.
TEST_F(HttpServerTest, StopAndCompleteWithoutSessionStillAnswerAndSave) {
  struct Case {
    std::string route;
    std::string last_action;
  };
  const Case cases[] = {{"POST /stop ", "session-abandoned"},
                        {"POST /complete ", "session-completed"}};
  for (const auto& c : cases) {
    start();
    std::string reply = get(c.route + "HTTP/1.1\r\n\r\n");
    std::string body = reply_body(reply);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_NE(body.find("\"lastAction\":\"" + c.last_action + "\""), std::string::npos) << body;
    EXPECT_TRUE(snapshot().events.empty());
    EXPECT_EQ(snapshot().lastAction, c.last_action);
    EXPECT_EQ(file(kStateFileName), serialize_state_pretty(snapshot()));
    EXPECT_FALSE(file(kEventLogFileName).has_value());
    // The server refers to *agent_, so it is stopped before the next start replaces that agent.
    server_.reset();
  }
}

// Unlike /stop, /complete records no event, yet the status still names the scene and lists the
// rules of the ended session.
TEST_F(HttpServerTest, CompleteEndsTheSessionWithoutAnEvent) {
  start(state_with_session());
  std::string body = reply_body(get("POST /complete HTTP/1.1\r\n\r\n"));
  EXPECT_NE(body.find(R"("enforce":false,"agentMode":"standard","canQuit":true)"),
            std::string::npos);
  EXPECT_NE(body.find(R"("session":null,"sceneName":"Deep Work","appRules":[{"id":"r1")"),
            std::string::npos)
      << body;
  EXPECT_TRUE(snapshot().events.empty());
  EXPECT_FALSE(snapshot().enforce);
  EXPECT_FALSE(file(kEventLogFileName).has_value());
}

// With a 400 ms read deadline, a peer that sends nothing is closed with an empty reply while
// another peer is served meanwhile.
TEST_F(HttpServerTest, SilentConnectionIsClosedAfterTheTimeOutWhileOthersAreServed) {
  HttpServerConfig config;
  config.read_timeout = std::chrono::milliseconds(400);
  start(default_state(), config);
  auto silent = testing::connect_loopback(port());
  ASSERT_TRUE(silent);
  // Served while the silent one waits.
  EXPECT_EQ(get("GET /status HTTP/1.1\r\n\r\n"), expected_reply("200 OK", kDefaultStatus));
  testing::Reply reply;
  testing::read_reply(*silent, reply, std::chrono::milliseconds(5000));
  EXPECT_FALSE(reply.timed_out);
  EXPECT_EQ(reply.bytes, "");  // closed without a reply
}

// A peer with a small receive buffer that, once its request is sent, sends one more byte every
// 50 ms and reads at most `per_tick` bytes in that time. It reads the rest at once when a send
// fails, the server being gone.
testing::Reply take_slowly_while_sending(std::uint16_t port, std::string_view request,
                                         std::size_t per_tick) {
  using namespace std::chrono_literals;
  testing::Reply reply;
  auto connected = testing::connect_loopback(port, 8192);
  if (!connected) return reply;
  const platform::Socket& stream = *connected;
  reply.connected = true;
  if (!testing::write_all(stream, request)) return reply;
  char chunk[8192];
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  // One pass every 50 ms, for at most 20 s.
  for (auto tick = std::chrono::steady_clock::now(); tick < give_up;) {
    tick += 50ms;
    // The extra blank byte is the probe: once a send fails, the server has dropped the connection,
    // and whatever is still buffered is read at once.
    if (!testing::write_all(stream, " ")) {
      testing::read_reply(stream, reply, 5s);
      return reply;
    }
    if (per_tick > 0) {
      // Reads at most per_tick bytes before this tick's deadline. At 5000 bytes per 50 ms that is
      // 100 KB a second.
      auto got = testing::read_some(stream, chunk, std::min(per_tick, sizeof chunk), tick);
      if (got.status == testing::ReadStatus::data) {
        reply.bytes.append(chunk, got.count);
      } else if (got.status != testing::ReadStatus::timed_out) {
        return reply;  // the end, or a reset after the last of what arrived
      }
    }
    // Sleeping until the tick keeps the 50 ms cadence, whatever the read took.
    std::this_thread::sleep_until(tick);
  }
  // Neither a close nor a failed send came within 20 s.
  reply.timed_out = true;
  return reply;
}

// With a 300 ms linger time, lingering must last as long as the peer keeps taking bytes, and must
// end for a peer that takes none.
TEST_F(HttpServerTest, LingeringLastsWhileThePeerStillTakesItsReply) {
  // A reply far larger than what the buffers between the server and the peer can hold at the
  // peer's end, read over many linger times.
  AgentState state;
  for (int i = 0; i < 1200; ++i) {
    state.events.push_back({"event-" + std::to_string(i) + "-7", "s1", "app", "Chat",
                            std::string(150, 'n'), 7, "closed", "1"});
  }
  HttpServerConfig config;
  config.linger_timeout = std::chrono::milliseconds(300);
  start(state, config);
  const std::string whole = expected_reply("200 OK", serialize_event_list(state.events));
  // At 100 KB a second, more than 250,000 bytes need over 2.5 s, which is more than eight linger
  // periods.
  ASSERT_GT(whole.size(), 250000u);
  struct Case {
    const char* peer;
    std::size_t per_tick;
    bool gets_it_all;
  };
  const Case cases[] = {
      {"reads 100 KB/s", 5000, true},
      {"reads nothing, so it is let go", 0, false},
  };
  for (const auto& c : cases) {
    auto reply = take_slowly_while_sending(port(), "GET /events HTTP/1.1\r\n\r\n", c.per_tick);
    EXPECT_TRUE(reply.connected) << c.peer;
    EXPECT_FALSE(reply.timed_out) << c.peer;
    if (c.gets_it_all) {
      EXPECT_EQ(reply.bytes.size(), whole.size()) << c.peer;
      EXPECT_TRUE(reply.bytes == whole) << c.peer;
    } else {
      EXPECT_LT(reply.bytes.size(), whole.size()) << c.peer;
      // What the peer that never reads does get is an intact prefix of the reply.
      EXPECT_TRUE(whole.starts_with(reply.bytes)) << c.peer;
    }
  }
}

// The head plus the padding is exactly kRequestLimit bytes, while Content-Length promises
// 2,000,000. The expected size is clamped to the limit, so the request counts as whole at that
// point.
TEST_F(HttpServerTest, OnlyTheFirstMebibyteIsRead) {
  start();
  // A body past the limit: only the first mebibyte is seen, and the route still answers.
  std::string head = "POST /complete HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n";
  std::string request = head + std::string(kRequestLimit - head.size(), 'a');
  auto reply = exchange(port(), Send{.parts = {request}, .wait = std::chrono::milliseconds(5000)});
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << reply.bytes.substr(0, 200);
  EXPECT_EQ(snapshot().lastAction, "session-completed");
}

// Throwing while the guard is held poisons the agent. After that, every route that locks closes
// the connection at once with no reply, not on a timeout.
TEST_F(HttpServerTest, PoisonedLockClosesWithoutReplyAndTheServerGoesOn) {
  start();
  EXPECT_THROW(
      {
        auto state = lock_state(*agent_);
        throw std::runtime_error("fails while holding the lock");
      },
      std::runtime_error);
  ASSERT_TRUE(agent_->poisoned());
  const std::string locking[] = {"GET /status ", "GET /events ", "POST /stop ", "POST /complete "};
  for (const auto& route : locking) {
    auto reply = exchange(port(), route + "HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(reply.timed_out) << route;
    EXPECT_EQ(reply.bytes, "") << route;
  }
  // Routes that never lock still answer.
  EXPECT_EQ(get("OPTIONS / HTTP/1.1\r\n\r\n"), expected_reply("204 No Content", "{}"));
  EXPECT_TRUE(reply_body(get("GET /nothing HTTP/1.1\r\n\r\n")).find("not_found") !=
              std::string::npos);
}

// When the port is taken, run_http_server writes one line to stderr and returns instead of
// serving, or this test would not finish.
TEST(HttpServerBind, TakenPortGivesOneLineAndReturns) {
  auto holder = platform::listen_loopback(0, 1);
  ASSERT_TRUE(holder.socket.valid());
  std::uint16_t taken = platform::local_port(holder.socket);
  HttpServerConfig config;
  config.port = taken;
  ::testing::internal::CaptureStderr();
  run_http_server(SharedAgent(default_state(), DataFolder{"/nonexistent"}), config);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Tarnwick] failed to bind 127.0.0.1:" + std::to_string(taken) +
                ": Address already in use\n");
}

// The server's side closes first, leaving the connection in TIME_WAIT on the listening port.
// Rebinding that port still succeeds, and both the listener and the accepted socket carry
// close-on-exec.
TEST(HttpServerBind, ListenerIsCloseOnExecAndReusesTheAddress) {
  auto listener = platform::listen_loopback(0, 128);
  ASSERT_TRUE(listener.socket.valid());
  std::uint16_t port = platform::local_port(listener.socket);
  // A connection left in TIME_WAIT by the server's own close does not block a rebind.
  {
    auto client = testing::connect_loopback(port);
    ASSERT_TRUE(client);
    auto accepted = testing::accept_connection(listener.socket);
    ASSERT_TRUE(accepted);
    EXPECT_NE(::fcntl(accepted->handle(), F_GETFD) & FD_CLOEXEC, 0);
    accepted->close();  // the server side closes first, as after every reply
  }
  EXPECT_NE(::fcntl(listener.socket.handle(), F_GETFD) & FD_CLOEXEC, 0);
  listener.socket.close();
  auto again = platform::listen_loopback(port, 128);
  EXPECT_TRUE(again.socket.valid()) << again.error;
}

// Content-Length counts exactly the bytes of the body.
std::string post_session(std::string_view body) {
  return "POST /session HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// A light session that ends an hour from now, with a scene of the same name and one rule for
// game.exe.
std::string session_json(const std::string& id, const std::string& scene) {
  std::string end = time_to_decimal(now_ms() + 3600000);
  return R"({"activeSession":{"id":")" + id + R"(","sceneId":null,"sceneName":")" + scene +
         R"(","task":null,"forceLevel":"light","intervention":null,"startAt":1,"endAt":)" + end +
         R"(},"scene":{"id":null,"name":")" + scene +
         R"(","durationMinutes":25,"forceLevel":"light","task":null},"appRules":[{"id":"r",)"
         R"("label":"Games","processNames":["game.exe"],"bundleIds":[]}]})";
}

TEST_F(HttpServerTest, SessionBodyArrivingLaterIsStillRead) {
  start();
  const std::string body = session_json("later", "Reading");
  const std::string whole = post_session(body);
  // The offset just past the blank line that ends the headers.
  const std::size_t head = whole.find("\r\n\r\n") + 4;
  // Headers and body apart, and the headers themselves split, each after a pause.
  const std::vector<std::vector<std::string>> splits = {
      {whole.substr(0, head), whole.substr(head)},
      {whole.substr(0, 9), whole.substr(9, head - 9), whole.substr(head, 10),
       whole.substr(head + 10)},
  };
  for (const auto& parts : splits) {
    // The 150 ms pause between parts lets each part arrive on its own.
    auto reply = exchange(port(), Send{.parts = parts, .pause = std::chrono::milliseconds(150)});
    EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << reply.bytes;
    ASSERT_TRUE(snapshot().activeSession.has_value());
    EXPECT_EQ(snapshot().activeSession->id, "later");
    EXPECT_EQ(snapshot().lastAction, "session-synced");
    // Clearing the session means the next split's success shows up only in its own result.
    lock_state(*agent_)->activeSession.reset();
  }
}

// The parser's message is passed through word for word. For example, the fourth body ends at its
// first blank line, so the parser sees only "{" and stops at column 1. In the third, the value
// ends at column 22 and the stray x is at column 24.
TEST_F(HttpServerTest, SessionBodyFaultsAnswer400AndChangeNothing) {
  start(state_with_session());
  const AgentState before = snapshot();
  struct Case {
    std::string body;
    std::string error_json;  // the "error" value as written
  };
  const Case cases[] = {
      {"", R"("EOF while parsing a value at line 1 column 0")"},
      {"\"text\"",
       R"("invalid type: string \"text\", expected struct AgentPayload at line 1 column 6")"},
      {R"({"activeSession":null} x)", R"("trailing characters at line 1 column 24")"},
      {"{\r\n\r\n\"appRules\":[]}", R"("EOF while parsing an object at line 1 column 1")"},
      {"[1]", R"("invalid type: integer `1`, expected struct FocusSession at line 1 column 2")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get(post_session(c.body)),
              expected_reply("400 Bad Request", R"({"ok":false,"error":)" + c.error_json + "}"))
        << c.body;
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(file(kStateFileName).has_value());
}

// Unknown members are skipped, whether they hold strings with escaped slashes or nested arrays and
// objects.
TEST_F(HttpServerTest, UnknownMembersAreSkippedWhateverTheyHold) {
  start();
  const std::string bodies[] = {
      R"({"homepage":"https:\/\/example.org\/x","activeSession":null})",
      R"({"activeSession":null,"extra":{"links":["https:\/\/example.org\/x",{"a":[]}]}})",
  };
  for (const auto& body : bodies) {
    std::string reply = get(post_session(body));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << body << "\n" << reply;
  }
}

// The body ends at the first blank line, and the blank after the value is accepted. A null session
// also clears the scene and the rules but keeps the recorded events.
TEST_F(HttpServerTest, SessionNullClearsWithoutAnEventAndSaves) {
  AgentState state = state_with_session();
  state.events.push_back({"event-1-2", "s1", "app", "Chat", "chat.exe", 2, "closed", "1"});
  start(state);
  // The body ends at the first blank line, and blanks may follow the value.
  std::string reply = get(post_session("{\"activeSession\":null} \r\n\r\nnot part of it"));
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  AgentState after = snapshot();
  EXPECT_FALSE(after.activeSession.has_value());
  EXPECT_FALSE(after.scene.has_value());
  EXPECT_TRUE(after.appRules.empty());
  EXPECT_EQ(after.events, state.events);
  EXPECT_FALSE(after.enforce);
  EXPECT_EQ(after.lastAction, "session-synced");
  EXPECT_EQ(file(kStateFileName), serialize_state_pretty(after));
  EXPECT_FALSE(file(kEventLogFileName).has_value());
}

// The invalid byte is stored as the three bytes EF BF BD. An enforced session reports canQuit
// false.
TEST_F(HttpServerTest, SessionIsStoredAsSentAndItsStatusAnswers) {
  start();
  // An invalid byte in the body reaches the reader as U+FFFD.
  std::string reply = get(post_session(session_json("caf\xff", "Deep Work")));
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  AgentState after = snapshot();
  ASSERT_TRUE(after.activeSession.has_value());
  EXPECT_EQ(after.activeSession->id, "caf\xef\xbf\xbd");
  EXPECT_TRUE(after.enforce);
  ASSERT_EQ(after.appRules.size(), 1u);
  EXPECT_EQ(after.appRules[0].processNames, std::vector<std::string>{"game.exe"});
  std::string body = reply_body(reply);
  EXPECT_NE(body.find(R"("enforce":true,"agentMode":"standard","canQuit":false)"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("lastAction":"session-synced")"), std::string::npos);
  EXPECT_EQ(file(kStateFileName), serialize_state_pretty(after));
}

// Twenty-four clients each run six rounds of a session post and then a status read, all at once.
TEST_F(HttpServerTest, ManyConcurrentSessionsAndStatusReadsAreEachConsistent) {
  start();
  constexpr int kClients = 24;
  constexpr int kRounds = 6;
  std::vector<std::vector<std::string>> replies(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRounds; ++r) {
        std::string id = std::to_string(c) + "-" + std::to_string(r);
        replies[c].push_back(get(post_session(session_json("s" + id, "scene " + id))));
        replies[c].push_back(get("GET /status HTTP/1.1\r\n\r\n"));
      }
    });
  }
  for (auto& client : clients) client.join();
  // Each reply must name one session and its matching scene, so no answer mixes two requests'
  // state. This also requires a session in every status, since nothing clears it here.
  const std::regex pair(
      R"re("session":\{"id":"s([0-9]+-[0-9]+)".*"sceneName":"scene ([0-9]+-[0-9]+)")re");
  for (int c = 0; c < kClients; ++c) {
    ASSERT_EQ(replies[c].size(), 2u * kRounds);
    for (int i = 0; i < 2 * kRounds; ++i) {
      const std::string& reply = replies[c][i];
      ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(reply, m, pair)) << reply;
      EXPECT_EQ(m[1], m[2]);  // session and scene come from the same request
      // Even entries are session answers from round i / 2, and each must show its own session.
      if (i % 2 == 0) {       // a session's own answer shows that session
        EXPECT_EQ(m[1].str(), std::to_string(c) + "-" + std::to_string(i / 2));
      }
    }
  }
  // The last save on disk matches the final state.
  EXPECT_EQ(file(kStateFileName), serialize_state_pretty(snapshot()));
}

}  // namespace
}  // namespace tarnwick
