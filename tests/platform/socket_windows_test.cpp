// The Windows sockets: not inheritable, no shared port, a stoppable accept, bounded reads.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/socket.h"
#include "support/socket_client.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Asks the system for the socket's handle flags, treating the socket as a handle; a failed query
// is recorded as a test failure, and the flags then stay zero, so it reads as not inheritable.
bool inheritable(const platform::Socket& s) {
  DWORD flags = 0;
  EXPECT_TRUE(
      GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(s.handle())), &flags));
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(WindowsSocket, ListenerAndConnectionsAreNotInheritable) {
  auto listener = platform::listen_loopback(0, 128);
  ASSERT_TRUE(listener.socket.valid()) << listener.error;
  EXPECT_FALSE(inheritable(listener.socket));
  auto client = testing::connect_loopback(platform::local_port(listener.socket));
  ASSERT_TRUE(client);
  auto accepted = testing::accept_connection(listener.socket);
  ASSERT_TRUE(accepted);
  EXPECT_FALSE(inheritable(*accepted));
}

// Port 0 lets the system pick a free port; the second listener then asks for exactly that port,
// and its error text must be a single line.
TEST(WindowsSocket, ASecondListenerOnTheSamePortFailsWithTheSystemsWords) {
  auto first = platform::listen_loopback(0, 128);
  ASSERT_TRUE(first.socket.valid()) << first.error;
  auto second = platform::listen_loopback(platform::local_port(first.socket), 128);
  EXPECT_FALSE(second.socket.valid());
  EXPECT_FALSE(second.error.empty());
  EXPECT_EQ(second.error.find('\n'), std::string::npos);
}

TEST(WindowsSocket, StoppingTheListenerEndsABlockedAccept) {
  auto listener = platform::listen_loopback(0, 128);
  ASSERT_TRUE(listener.socket.valid());
  auto waiting =
      std::async(std::launch::async, [&] { return testing::accept_connection(listener.socket); });
  // Still pending after 300 ms shows the accept is really blocked before the listener is shut
  // down.
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  testing::shut_down_listener(listener.socket);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  // The woken accept yields no connection, and any accept afterwards fails at once.
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(testing::accept_connection(listener.socket));
}

TEST(WindowsSocket, ReadsDataThenTheEndAndTimesOut) {
  auto listener = platform::listen_loopback(0, 128);
  ASSERT_TRUE(listener.socket.valid());
  auto client = testing::connect_loopback(platform::local_port(listener.socket));
  ASSERT_TRUE(client);
  auto server = testing::accept_connection(listener.socket);
  ASSERT_TRUE(server);
  char buffer[64];
  // Nothing has been sent yet, so this read can only end at its 100 ms deadline.
  auto quiet =
      testing::read_some(*server, buffer, sizeof buffer, std::chrono::steady_clock::now() + 100ms);
  EXPECT_EQ(quiet.status, testing::ReadStatus::timed_out);
  ASSERT_TRUE(testing::write_all(*client, "GET /status HTTP/1.1\r\n\r\n"));
  // Shutting the client's sending side lets the server's reads end with closed once the request's
  // bytes are taken, instead of running to the 5 s deadline.
  platform::shut_down_sending(*client);
  std::string got;
  for (;;) {
    auto r =
        testing::read_some(*server, buffer, sizeof buffer, std::chrono::steady_clock::now() + 5s);
    if (r.status != testing::ReadStatus::data) {
      EXPECT_EQ(r.status, testing::ReadStatus::closed);
      break;
    }
    got.append(buffer, r.count);
  }
  EXPECT_EQ(got, "GET /status HTTP/1.1\r\n\r\n");
}

}  // namespace
}  // namespace tarnwick
