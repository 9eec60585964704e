// What a reader is shown while a change is under way: nothing of it until its save is written,
// and in the change's own reply nothing of a later change. Each test holds the change at one of
// its steps (the clock it reads under the lock, or the rename that ends its save) rather than
// leaving the order to chance.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent/agent_state.h"
#include "agent/clock.h"
#include "agent/http/http_server.h"
#include "agent/record_write.h"
#include "agent/storage.h"
#include "platform/files.h"
#include "support/loopback_client.h"

namespace {

using namespace std::chrono_literals;

// A gate one step of a change stops at, once armed, until the test opens it.
class Gate {
 public:
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    reached_ = false;
    open_ = false;
  }
  // Called by the step: stops here when armed, once.
  void pass() {
    std::unique_lock lock(mutex_);
    if (!armed_) return;
    armed_ = false;
    reached_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [&] { return open_; });
  }
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool reached_ = false;
  bool open_ = false;
};

Gate rename_gate;

}  // namespace

// Stands in front of the system's rename: a save's last step, where the rename gate holds it.
extern "C" int rename(const char* from, const char* to) {
  const std::string_view target(to);
  if (target.ends_with(tarnwick::kStateFileName)) rename_gate.pass();
  static auto next =
      reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
  return next(from, to);
}

namespace tarnwick {
namespace {

using testing::exchange;
using testing::reply_body;

std::string temp_folder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tarnwick-visibility-XXXXXX").string();
  return std::string(::mkdtemp(pattern.data()));
}

AgentState state_with_session(TimeMs end) {
  AgentState state;
  FocusSession session;
  session.id = "before";
  session.sceneName = "Deep Work";
  session.forceLevel = "deadlock";
  session.startAt = 1;
  session.endAt = end;
  state.activeSession = session;
  state.appRules.push_back({std::string("r1"), "Chat", {"chat.exe"}, {}});
  state.enforce = true;
  state.lastAction = "session-synced";
  return state;
}

std::string post_session(const std::string& id) {
  const std::string body = R"({"activeSession":{"id":")" + id +
                           R"(","sceneId":null,"sceneName":"Reading","task":null,)"
                           R"("forceLevel":"deadlock","intervention":null,"startAt":1,"endAt":)" +
                           time_to_decimal(now_ms() + 3600000) + R"(},"scene":null,"appRules":[]})";
  return "POST /session HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ChangeVisibilityTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = temp_folder(); }
  void TearDown() override {
    rename_gate.open();
    clock_gate_.open();
    server_.reset();
    std::filesystem::remove_all(folder_);
  }

  void start(AgentState state) {
    agent_.emplace(std::move(state), DataFolder{folder_});
    HttpServerConfig config;
    config.port = 0;
    config.clock = [this] {
      clock_gate_.pass();
      return TimeMs{now_.load()};
    };
    auto started = RunningHttpServer::start(*agent_, config);
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
  }
  std::string get(std::string request, std::chrono::milliseconds wait = 5s) {
    return exchange(server_->port(), testing::Send{.parts = {std::move(request)}, .wait = wait})
        .bytes;
  }

  std::string folder_;
  Gate clock_gate_;
  std::atomic<std::uint64_t> now_{static_cast<std::uint64_t>(now_ms())};
  std::optional<SharedAgent> agent_;
  std::unique_ptr<RunningHttpServer> server_;
};

TEST_F(ChangeVisibilityTest, AChangeThatWaitsMeanwhileIsNotInARoutesReply) {
  struct Case {
    const char* request;
    std::string sent;
    const char* own_action;
  };
  const Case cases[] = {
      {"POST /session", post_session("fresh"), "session-synced"},
      {"POST /stop", "POST /stop HTTP/1.1\r\n\r\n", "session-abandoned"},
  };
  start(state_with_session(now_ms() + 3600000));
  for (const auto& c : cases) {
    lock_state(*agent_)->activeSession = state_with_session(now_ms() + 3600000).activeSession;
    // The route stops at the clock it reads while it holds the lock, until the scanner's
    // change has begun to wait for it.
    clock_gate_.arm();
    auto reply = std::async(std::launch::async, [&] { return get(c.sent); });
    ASSERT_TRUE(clock_gate_.wait_reached()) << c.request;
    std::promise<void> about_to_lock;
    std::thread scanner([&] {
      about_to_lock.set_value();
      lock_state(*agent_)->lastAction = "matched-10";
    });
    about_to_lock.get_future().wait();
    std::this_thread::sleep_for(100ms);  // long enough for it to be waiting on the lock
    clock_gate_.open();
    const std::string body = reply_body(reply.get());
    scanner.join();
    EXPECT_NE(body.find(std::string(R"("lastAction":")") + c.own_action + "\""), std::string::npos)
        << c.request << ": " << body;
    EXPECT_EQ(body.find("matched-10"), std::string::npos) << c.request << ": " << body;
    EXPECT_EQ(lock_state(*agent_)->lastAction, "matched-10") << c.request;
  }
}

TEST_F(ChangeVisibilityTest, NoReaderSeesAChangeBeforeItsSaveIsWritten) {
  struct Case {
    const char* request;
    std::string sent;
    const char* read;
    const char* mark;  // what the change adds to what the reader is shown
  };
  const Case cases[] = {
      {"POST /session", post_session("fresh"), "GET /status HTTP/1.1\r\n\r\n", "\"fresh\""},
      {"POST /session", post_session("fresher"), "GET /health HTTP/1.1\r\n\r\n", "\"fresher\""},
      {"POST /stop", "POST /stop HTTP/1.1\r\n\r\n", "GET /events HTTP/1.1\r\n\r\n", "-abandon\""},
  };
  start(state_with_session(now_ms() + 3600000));
  for (const auto& c : cases) {
    // Readers before the change, so that a reply for the state as it was may be held ready.
    ASSERT_EQ(get(c.read).find(c.mark), std::string::npos) << c.request;
    rename_gate.arm();
    auto change = std::async(std::launch::async, [&] { return get(c.sent); });
    ASSERT_TRUE(rename_gate.wait_reached()) << c.request;
    // While the save is held, a reader is shown the state before the change, or waits.
    const std::string during = get(c.read, 300ms);
    EXPECT_EQ(during.find(c.mark), std::string::npos) << c.request << ": " << during;
    EXPECT_EQ(platform::read_whole_file(platform::join_path(folder_, kStateFileName))
                  .value_or("")
                  .find(c.mark),
              std::string::npos);
    rename_gate.open();
    EXPECT_TRUE(change.get().starts_with("HTTP/1.1 200 OK")) << c.request;
    EXPECT_NE(get(c.read).find(c.mark), std::string::npos) << c.request;
  }
}

TEST_F(ChangeVisibilityTest, TheSharedStatusFollowsEveryChangeAndTheClock) {
  start(state_with_session(now_ms() + 60000));
  EXPECT_NE(get("GET /status HTTP/1.1\r\n\r\n").find(R"("enforce":true)"), std::string::npos);
  // A change made as the scanner makes it, not through a route.
  lock_state(*agent_)->lastAction = "matched-3";
  EXPECT_NE(get("GET /status HTTP/1.1\r\n\r\n").find(R"("lastAction":"matched-3")"),
            std::string::npos);
  // The session's end passes, and nothing changes the state.
  now_ += 120000;
  const std::string after_end = get("GET /status HTTP/1.1\r\n\r\n");
  EXPECT_NE(after_end.find(R"("enforce":false)"), std::string::npos) << after_end;
  EXPECT_NE(after_end.find(R"("canQuit":true)"), std::string::npos) << after_end;
}

}  // namespace
}  // namespace tarnwick
