// The server under peers that stop reading, never send, trickle or flood: real sockets.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/http/http_server.h"
#include "agent/http/request.h"
#include "agent/record_write.h"
#include "platform/socket.h"
#include "support/loopback_client.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using http::detail::kRequestLimit;
using testing::exchange;
using testing::Send;

FocusSession far_session() {
  FocusSession s;
  s.id = "s1";
  s.sceneName = "Deep Work";
  s.forceLevel = "deadlock";
  s.startAt = now_ms();
  s.endAt = now_ms() + 3600000;
  return s;
}

AgentState state_with_events(std::size_t count, std::size_t name_size) {
  AgentState state;
  state.activeSession = far_session();
  state.enforce = true;
  for (std::size_t i = 0; i < count; ++i) {
    state.events.push_back({"event-" + std::to_string(i), "s1", "app", "Chat",
                            std::string(name_size, 'n'), 7, "closed", "1"});
  }
  return state;
}

// A client whose receive buffer is a few KiB and which reads nothing.
platform::Socket stalled_client(std::uint16_t port) {
  platform::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int small = 4096;
  ::setsockopt(s.handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(s.handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return s;
}

class HttpLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnwick-load-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(folder_);
  }
  void start(AgentState state, HttpServerConfig config = {}) {
    agent_.emplace(std::move(state), DataFolder{folder_});
    config.port = 0;
    auto started = RunningHttpServer::start(*agent_, config);
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
  }
  std::uint16_t port() const { return server_->port(); }
  // One request with a bounded wait: the reply, or "" when it did not come in time.
  std::string get(std::string request, std::chrono::milliseconds wait = 20000ms) {
    auto reply = exchange(port(), Send{.parts = {std::move(request)}, .wait = wait});
    return reply.timed_out ? std::string() : reply.bytes;
  }

  std::string folder_;
  std::optional<SharedAgent> agent_;
  std::unique_ptr<RunningHttpServer> server_;
};

TEST_F(HttpLoadTest, PeerThatStopsReadingHoldsNeitherTheLockNorOtherRequests) {
  // An event list far larger than the socket buffers between the server and the peer.
  HttpServerConfig config;
  config.write_timeout = 1500ms;
  start(state_with_events(15000, 360), config);
  const std::size_t events_size = serialize_event_list(lock_state(*agent_)->events).size();
  ASSERT_GT(events_size, 6u << 20);

  platform::Socket stalled = stalled_client(port());
  ASSERT_TRUE(testing::write_all(stalled, "GET /events HTTP/1.1\r\n\r\n"));
  std::this_thread::sleep_for(200ms);  // the server is now stuck on that peer's reply

  // Other peers, the state-changing routes included, are answered meanwhile.
  EXPECT_TRUE(get("GET /status HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(get("POST /complete HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(lock_state(*agent_)->lastAction, "session-completed");

  // Past the write deadline the stalled peer is dropped: it can read what the buffers held,
  // then the end, never the whole reply.
  std::this_thread::sleep_for(2000ms);
  testing::Reply rest;
  testing::read_reply(stalled, rest, 5000ms);
  EXPECT_FALSE(rest.timed_out);
  EXPECT_LT(rest.bytes.size(), events_size);
}

TEST_F(HttpLoadTest, IdleConnectionsDelayNoOneAndBurstsAreAllAnswered) {
  // Room for many descriptors, as the agent makes itself at start.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  // Each idle connection costs two descriptors here, the client's and the server's.
  const std::size_t idle_count = files.rlim_cur >= 1400 ? 500 : 300;
  start(default_state());

  std::vector<platform::Socket> idle;
  for (std::size_t i = 0; i < idle_count; ++i) {
    auto s = testing::connect_loopback(port());
    ASSERT_TRUE(s) << i;
    idle.push_back(std::move(*s));
  }
  EXPECT_TRUE(get("GET /status HTTP/1.1\r\n\r\n", 2000ms).starts_with("HTTP/1.1 200 OK\r\n"));

  // A burst of concurrent peers on top of the idle ones: none is refused or left waiting.
  constexpr int kClients = 64;
  constexpr int kEach = 5;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto reply =
            exchange(port(), Send{.parts = {"GET /status HTTP/1.1\r\n\r\n"}, .wait = 5000ms});
        if (reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) ++answered;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), kClients * kEach);
}

TEST_F(HttpLoadTest, RequestsThatWaitForTheLockHoldUpNoOther) {
  start(default_state());
  std::future<std::string> status, complete;
  {
    auto held = lock_state(*agent_);  // as the scanner holds it while it saves
    status = std::async(std::launch::async, [&] { return get("GET /status HTTP/1.1\r\n\r\n"); });
    complete =
        std::async(std::launch::async, [&] { return get("POST /complete HTTP/1.1\r\n\r\n"); });
    // Meanwhile requests that need no lock are answered, and new peers accepted and read.
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(get("OPTIONS / HTTP/1.1\r\n\r\n", 2000ms),
                testing::expected_reply("204 No Content", "{}"));
    }
    EXPECT_EQ(status.wait_for(100ms), std::future_status::timeout);
  }
  EXPECT_TRUE(status.get().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(complete.get().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(lock_state(*agent_)->lastAction, "session-completed");
}

TEST_F(HttpLoadTest, RequestTrickledOneByteAtATimeIsAnswered) {
  start(default_state());
  auto stream = testing::connect_loopback(port());
  ASSERT_TRUE(stream);
  int on = 1;
  ::setsockopt(stream->handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                              "\r\nAccept: */*\r\n\r\n";
  for (char c : request) {
    ASSERT_TRUE(testing::write_all(*stream, std::string_view(&c, 1)));
    std::this_thread::sleep_for(1ms);
  }
  testing::Reply reply;
  testing::read_reply(*stream, reply, 3000ms);
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << reply.bytes;
}

TEST_F(HttpLoadTest, HeadersThatDoNotEndWithinTheLimitAreTooLarge) {
  AgentState state = default_state();
  state.activeSession = far_session();
  state.enforce = true;
  start(state);
  const std::string too_large = testing::expected_reply("431 Request Header Fields Too Large",
                                                        R"({"ok":false,"error":"too_large"})");
  // A foreign origin past the first mebibyte of headers, and headers that never end at all:
  // neither is acted on.
  std::string stop = "POST /stop HTTP/1.1\r\nX-Padding: " + std::string(kRequestLimit, 'a') +
                     "\r\nOrigin: http://evil.example\r\n\r\n";
  std::string status = "GET /status HTTP/1.1\r\nX-Padding: ";
  status.append(kRequestLimit - status.size(), 'a');
  for (const std::string* request : {&stop, &status}) {
    auto reply = exchange(port(), Send{.parts = {*request}, .wait = 5000ms});
    EXPECT_EQ(reply.bytes, too_large) << request->substr(0, 20);
  }
  EXPECT_TRUE(lock_state(*agent_)->activeSession.has_value());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/agent-state.json"));
}

TEST(HttpLoadProcess, ServerGoesOnAfterRunningOutOfDescriptors) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors, which this test uses up";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &files);
        std::string folder =
            (std::filesystem::temp_directory_path() / "tarnwick-fds-XXXXXX").string();
        folder = ::mkdtemp(folder.data());
        SharedAgent agent(default_state(), DataFolder{folder});
        HttpServerConfig config;
        config.port = 0;
        auto server = RunningHttpServer::start(agent, config);
        if (!server) std::_Exit(2);
        std::uint16_t port = server.value()->port();
        // Idle peers until no descriptor is left on either side.
        std::vector<platform::Socket> idle;
        for (int i = 0; i < 64; ++i) {
          auto s = testing::connect_loopback(port);
          if (!s) break;
          idle.push_back(std::move(*s));
        }
        std::this_thread::sleep_for(300ms);
        idle.clear();
        bool answered = false;
        for (int i = 0; i < 20 && !answered; ++i) {
          auto reply =
              exchange(port, Send{.parts = {"GET /status HTTP/1.1\r\n\r\n"}, .wait = 2000ms});
          answered = reply.bytes.starts_with("HTTP/1.1 200 OK\r\n");
          if (!answered) std::this_thread::sleep_for(100ms);
        }
        std::filesystem::remove_all(folder);
        std::_Exit(answered ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick
