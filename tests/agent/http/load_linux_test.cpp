// The server under peers that stop reading, never send, trickle or flood: real sockets.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/http/http_server.h"
#include "agent/http/request.h"
#include "agent/record_write.h"
#include "agent/storage.h"
#include "platform/files.h"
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
  auto s = testing::connect_loopback(port, 4096);
  EXPECT_TRUE(s.has_value());
  return s ? std::move(*s) : platform::Socket();
}

// A whole reply read to its end: true when the server closed after every byte that its
// Content-Length promises, false on a reset, a short body or no end within `wait`.
bool read_whole_reply(const platform::Socket& stream, std::string& bytes,
                      std::chrono::milliseconds wait = 10000ms) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  char chunk[4096];
  for (;;) {
    auto got = testing::read_some(stream, chunk, sizeof chunk, deadline);
    if (got.status == testing::ReadStatus::data) {
      bytes.append(chunk, got.count);
      continue;
    }
    if (got.status != testing::ReadStatus::closed) return false;
    auto head = bytes.find("\r\n\r\n");
    auto length = bytes.find("Content-Length: ");
    if (head == std::string::npos || length == std::string::npos) return false;
    return bytes.size() - head - 4 == std::stoul(bytes.substr(length + 16));
  }
}

// Ends the connection with a reset rather than an orderly close.
void reset(platform::Socket& s) {
  linger hard{1, 0};
  ::setsockopt(s.handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  s.close();
}

std::size_t resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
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

TEST_F(HttpLoadTest, WholeReplyArrivesThoughThePeerSendsMoreThanItsRequest) {
  start(state_with_events(200, 100));
  std::string session = R"({"activeSession":null})";
  session += "\r\n\r\n";
  std::string big = "POST /session HTTP/1.1\r\nContent-Length: " + std::to_string(kRequestLimit) +
                    "\r\n\r\n" + session;
  big.append(kRequestLimit + 2000 - big.size(), ' ');
  struct Case {
    std::string request;
    std::string later;  // sent 30 ms after the request, before the reply is read
  };
  const Case cases[] = {
      {"GET /status HTTP/1.1\r\n\r\n", "\r\n"},
      {"GET /status HTTP/1.1\r\n\r\n", "GET /status HTTP/1.1\r\n\r\n"},
      {"GET /events HTTP/1.1\r\n\r\n", "\r\n"},
      {big, ""},  // past the limit: the rest is never read as request
  };
  for (const auto& c : cases) {
    platform::Socket client = stalled_client(port());
    ASSERT_TRUE(testing::write_all(client, c.request));
    std::this_thread::sleep_for(30ms);
    if (!c.later.empty()) {
      ASSERT_TRUE(testing::write_all(client, c.later));
    }
    std::this_thread::sleep_for(100ms);
    std::string reply;
    EXPECT_TRUE(read_whole_reply(client, reply))
        << c.request.substr(0, 20) << ": " << reply.size() << " bytes";
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 40);
  }
}

TEST_F(HttpLoadTest, ReadsAreAnsweredDuringAFloodOfSaves) {
  start(state_with_events(200, 10));
  // Peers that send POST /stop and reset at once, some 1,000 a second, for a bounded time.
  std::atomic<bool> flooding{true};
  std::atomic<int> sent{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t) {
    flood.emplace_back([&] {
      for (int i = 0; i < 5000 && flooding.load(); ++i) {
        auto s = testing::connect_loopback(port());
        if (!s) continue;
        if (testing::write_all(*s, "POST /stop HTTP/1.1\r\n\r\n")) ++sent;
        reset(*s);
        std::this_thread::sleep_for(4ms);
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  std::vector<double> waits;
  auto until = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < until) {
    auto t0 = std::chrono::steady_clock::now();
    std::string reply = get("GET /status HTTP/1.1\r\n\r\n", 20000ms);
    waits.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 40);
  }
  flooding.store(false);
  for (auto& t : flood) t.join();
  ASSERT_GT(sent.load(), 100);
  // Not a speed figure: a reader that waits for the saves queued before it waits many seconds.
  EXPECT_GE(waits.size(), 3u);
  EXPECT_LT(*std::max_element(waits.begin(), waits.end()), 3.0) << waits.size() << " reads";
  // What was acknowledged is on disk, whole.
  std::string complete = get("POST /complete HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(complete.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(platform::read_whole_file(folder_ + "/agent-state.json"),
            serialize_state_pretty(*lock_state(*agent_)));
}

TEST_F(HttpLoadTest, PeersThatNeverReadShareOneCopyOfALargeReply) {
  HttpServerConfig config;
  config.write_timeout = 20000ms;
  start(state_with_events(20000, 100), config);
  const std::size_t before = resident_kib();
  std::vector<platform::Socket> stalled;
  for (int i = 0; i < 200; ++i) {
    stalled.push_back(stalled_client(port()));
    ASSERT_TRUE(testing::write_all(stalled.back(), "GET /events HTTP/1.1\r\n\r\n"));
  }
  // Meanwhile others are answered; 200 copies of the list would be some 800 MB, one shared
  // copy is a few.
  EXPECT_TRUE(get("GET /status HTTP/1.1\r\n\r\n", 20000ms).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_LT(resident_kib() - std::min(before, resident_kib()), 200u * 1024);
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

// Descriptors a process holds: the entries of its descriptor folder, less the one that lists it
// (all of them when none is left to list it with).
int open_descriptors(int limit) {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return error ? limit : count - 1;
}

TEST(HttpLoadProcess, IdlePeersLeaveDescriptorsForSavesAndScans) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors, which this test uses up";
#endif
  // The server in a child with 64 descriptors; the peers here, with their own.
  std::string folder = (std::filesystem::temp_directory_path() / "tarnwick-fds-XXXXXX").string();
  folder = ::mkdtemp(folder.data());
  int to_parent[2], to_child[2];  // answers and commands
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);  // never outlives a test that fails
    rlimit files{64, 64};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) std::_Exit(2);
    SharedAgent agent(default_state(), DataFolder{folder});
    HttpServerConfig config;
    config.port = 0;
    config.read_timeout = 2000ms;
    auto server = RunningHttpServer::start(agent, config);
    if (!server) std::_Exit(2);
    int port = server.value()->port();
    if (::write(to_parent[1], &port, sizeof port) != sizeof port) std::_Exit(2);
    // Answers the parent: 'c' with the descriptors left, 's' with how many of four files that
    // a scan opens (its process folder's entries) could be opened at once.
    for (char command = 0; ::read(to_child[0], &command, 1) == 1;) {
      int answer = 0;
      if (command == 'c') {
        answer = 64 - open_descriptors(64);
      } else {
        std::vector<int> opened;
        for (int i = 0; i < 4; ++i)
          opened.push_back(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
        for (int fd : opened) {
          if (fd < 0) continue;
          ++answer;
          ::close(fd);
        }
      }
      if (::write(to_parent[1], &answer, sizeof answer) != sizeof answer) std::_Exit(2);
    }
    for (;;) ::pause();
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  auto ask = [&](char command) {
    int answer = -1;
    EXPECT_EQ(::write(to_child[1], &command, 1), 1);
    EXPECT_EQ(::read(to_parent[0], &answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
    return answer;
  };
  int port_number = 0;
  ASSERT_EQ(::read(to_parent[0], &port_number, sizeof port_number),
            static_cast<ssize_t>(sizeof port_number));
  const auto port = static_cast<std::uint16_t>(port_number);
  // Idle peers until the server has one descriptor left, or takes no more.
  std::vector<platform::Socket> idle;
  while (idle.size() < 80 && ask('c') > 0) {
    auto s = testing::connect_loopback(port);
    ASSERT_TRUE(s);
    idle.push_back(std::move(*s));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ask('s'), 4);
  // A session handed over now is taken once a descriptor frees, and saved before it is
  // acknowledged.
  std::string end = time_to_decimal(now_ms() + 3600000);
  std::string body = R"({"activeSession":{"id":"kept","sceneId":null,"sceneName":"S",)"
                     R"("task":null,"forceLevel":"light","intervention":null,"startAt":1,)"
                     R"("endAt":)" +
                     end + R"(},"scene":null,"appRules":[]})";
  auto reply = exchange(port, Send{.parts = {"POST /session HTTP/1.1\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body},
                                   .wait = 15000ms});
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << reply.bytes.substr(0, 60);
  if (reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) {
    auto saved = platform::read_whole_file(folder + "/agent-state.json");
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->find(R"("id": "kept")"), std::string::npos) << *saved;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarnwick
