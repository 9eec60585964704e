// What the Linux sockets tell of a stream's bytes still on their way to the peer.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "support/socket_client.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Waits, boundedly, for the peer's acknowledgements to empty the stream's send queue.
std::optional<std::size_t> settled_unacknowledged(const platform::Socket& stream) {
  auto give_up = std::chrono::steady_clock::now() + 5s;
  auto left = platform::unacknowledged_bytes(stream);
  while (left && *left > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
    left = platform::unacknowledged_bytes(stream);
  }
  return left;
}

TEST(LinuxSocket, UnacknowledgedBytesAreThoseThePeerHasNotTakenYet) {
  auto listener = platform::listen_loopback(0, 16);
  ASSERT_TRUE(listener.socket.valid()) << listener.error;
  EXPECT_FALSE(platform::unacknowledged_bytes(listener.socket).has_value());
  auto client = testing::connect_loopback(platform::local_port(listener.socket));
  ASSERT_TRUE(client);
  auto server = testing::accept_connection(listener.socket);
  ASSERT_TRUE(server);
  ASSERT_TRUE(platform::set_nonblocking(*server));
  EXPECT_EQ(platform::unacknowledged_bytes(*server), 0u);

  // Written until the buffers on both sides are full, the peer reading nothing: what is left in
  // the sender's own buffer waits for the peer.
  const std::string block(65536, 'x');
  std::size_t written = 0;
  for (;;) {
    auto put = platform::send_some(*server, block);
    if (put.status != platform::IoStatus::done) {
      ASSERT_EQ(put.status, platform::IoStatus::would_block);
      break;
    }
    written += put.count;
  }
  auto waiting = platform::unacknowledged_bytes(*server);
  ASSERT_TRUE(waiting.has_value());
  EXPECT_GT(*waiting, 0u);
  EXPECT_LT(*waiting, written);  // the peer's buffer holds the rest, acknowledged

  // Once the peer has read everything, and then the end, nothing is left.
  std::string got;
  char buffer[65536];
  auto take = [&](std::size_t until) {
    while (got.size() < until) {
      auto r =
          testing::read_some(*client, buffer, sizeof buffer, std::chrono::steady_clock::now() + 5s);
      if (r.status != testing::ReadStatus::data) return r.status;
      got.append(buffer, r.count);
    }
    return testing::ReadStatus::data;
  };
  ASSERT_EQ(take(written), testing::ReadStatus::data);
  EXPECT_EQ(settled_unacknowledged(*server), 0u);
  platform::shut_down_sending(*server);
  EXPECT_EQ(take(written + 1), testing::ReadStatus::closed);
  EXPECT_EQ(settled_unacknowledged(*server), 0u);
  EXPECT_EQ(got.size(), written);
}

}  // namespace
}  // namespace tarnwick
