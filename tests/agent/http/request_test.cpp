/*
 * Checks the parsing helpers behind the server, with no sockets involved. Most tests are tables of
 * cases run in one loop, and each failure message echoes the input. request_line and request_body
 * split raw text. expected_request_size tells when enough bytes have arrived. RequestReader
 * buffers bytes that arrive in pieces, up to kRequestLimit. request_from_allowed_peer decides from
 * the headers alone whether a peer may be served.
 */
#include "agent/http/request.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::http::detail {
namespace {

// The line is everything before the first line feed, and a carriage return is dropped only when a
// line feed follows it. The body comes only after a "\r\n\r\n" and stops at the next one, so the
// bare "\n\n" case has an empty body.
TEST(HttpRequest, RequestLineAndBody) {
  struct Case {
    std::string text;
    std::string line;
    std::string body;
  };
  const Case cases[] = {
      {"", "", ""},
      {"GET /status", "GET /status", ""},
      {"GET /status \r", "GET /status \r", ""},  // no line feed: the carriage return stays
      {"GET /status HTTP/1.1\r\nHost: x\r\n\r\n", "GET /status HTTP/1.1", ""},
      {"GET /status HTTP/1.1\nHost: x\n\n{\"a\":1}", "GET /status HTTP/1.1", ""},
      {"POST /session HTTP/1.1\r\n\r\n{\"a\":1}", "POST /session HTTP/1.1", "{\"a\":1}"},
      {"POST /session HTTP/1.1\r\n\r\n{\"a\":\r\n\r\n1}", "POST /session HTTP/1.1", "{\"a\":"},
      {"POST /session HTTP/1.1\r\r\n\r\nx", "POST /session HTTP/1.1\r", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_line(c.text), c.line) << c.text;
    EXPECT_EQ(request_body(c.text), c.body) << c.text;
  }
}

// The size stays unknown until the headers end, then is the header length plus any Content-Length.
// For example, "POST / HTTP/1.1\r\n" is 17 bytes and "content-length:  3 \r\n" is 21 more. The
// closing "\r\n" brings the header to 40, and 40 + 3 = 43, so the header name is matched in any
// case and blanks around the value are trimmed. An oversized length is clamped to kRequestLimit.
TEST(HttpRequest, ExpectedSizeWaitsForHeadersThenContentLength) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> size;
  };
  const std::string head = "POST /session HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  const Case cases[] = {
      {"", std::nullopt},
      {"GET /status HTTP/1.1\r\nHost: a\r\n", std::nullopt},
      {"GET /status HTTP/1.1\r\n\r\n", 24},
      {"GET /status HTTP/1.1\nHost: a\n\n", 30},  // bare line feeds end the headers too
      {"GET /status HTTP/1.1\nHost: a\n\r\n", 31},
      {"GET /status HTTP/1.1\r\nHost: a\r\n\n{}", 32},
      {"\r\n\r\n", 4},
      {head, head.size() + 10},
      {"POST / HTTP/1.1\r\ncontent-length:  3 \r\n\r\n", 43},
      {"POST / HTTP/1.1\r\nContent-Length: 3x\r\n\r\n", 39},  // not a number counts as none
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", kRequestLimit},
      {"POST / HTTP/1.1\r\n\r\nContent-Length: 5\r\n\r\n", 19},  // only headers count
  };
  for (const auto& c : cases) EXPECT_EQ(expected_request_size(c.bytes), c.size) << c.bytes;
}

// For every split point the reader must report whole exactly when the bytes reach the size that
// expected_request_size computes. This covers an end-of-headers marker cut in two, and the mixed
// "\r\n\n" and "\n\r\n" endings.
TEST(HttpRequest, ReaderFindsTheEndOfTheHeadersWhereverTheBytesAreSplit) {
  const std::string requests[] = {
      "GET /status HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /status HTTP/1.1\nHost: a\n\n",
      "POST /session HTTP/1.1\r\nContent-Length: 4\r\n\r\n{}\r\n",
      "GET / HTTP/1.1\r\nX: a\r\n\nrest",  // "\n\n" after a "\r\n"
      "GET / HTTP/1.1\nX: a\n\r\nrest",    // "\r\n" after a bare "\n"
  };
  for (const auto& request : requests) {
    const std::size_t head_and_body = *expected_request_size(request);
    for (std::size_t split = 0; split <= request.size(); ++split) {
      RequestReader reader;
      reader.append(std::string_view(request).substr(0, split));
      EXPECT_EQ(reader.whole(), split >= head_and_body) << request << " split at " << split;
      reader.append(std::string_view(request).substr(split));
      EXPECT_TRUE(reader.whole()) << request << " split at " << split;
      EXPECT_EQ(reader.bytes(), request);
    }
  }
}

// Reaching the limit makes the reader whole even though the headers never ended. bytes_searched
// equal to the limit shows that no byte was scanned twice across the one-byte appends.
TEST(HttpRequest, TrickledHeadersAreSearchedOnceAndStopAtTheLimit) {
  // Headers that never end, one byte per arrival: every byte is looked at once, not once per
  // arrival.
  RequestReader reader;
  const std::string head = "GET /status HTTP/1.1\r\nX-Padding: ";
  for (char c : head) reader.append(std::string_view(&c, 1));
  while (reader.room() > 0) reader.append("a");
  EXPECT_TRUE(reader.whole());
  EXPECT_FALSE(reader.headers_ended());
  EXPECT_EQ(reader.bytes().size(), kRequestLimit);
  EXPECT_EQ(reader.bytes_searched(), kRequestLimit);
  reader.append("more");  // nothing past the limit is taken
  EXPECT_EQ(reader.bytes().size(), kRequestLimit);
}

TEST(HttpRequest, OnlyTheExtensionAndLocalToolsAreAllowed) {
  struct Case {
    std::string headers;
    bool allowed;
  };
  const Case cases[] = {
      {"", true},
      {"Host: 127.0.0.1:4517\r\n", true},
      {"Host: localhost:4517\r\n", true},
      {"host: LocalHost:4517\r\n", true},
      {"Origin: chrome-extension://abcdefgh\r\n", true},
      {"Origin: chrome-extension://abc\r\nHost: 127.0.0.1:4517\r\n", true},
      {"User-Agent: x\r\nContent-Type: text/plain\r\n", true},
      {"Host: 127.0.0.1:4518\r\n", false},
      {"Host: 127.0.0.1\r\n", false},
      {"Host: evil.example:4517\r\n", false},
      {"Host: localhost.evil.example:4517\r\n", false},
      {"Host: [::1]:4517\r\n", false},
      {"Host: :4517\r\n", false},
      {"Origin: https://evil.example\r\n", false},
      {"Origin: null\r\n", false},
      {"ORIGIN: http://127.0.0.1:4517\r\n", false},
      {"Origin: Chrome-Extension://abc\r\n", false},
      {"Origin: chrome-extension://abc\r\nHost: evil.example:4517\r\n", false},
      {"Host: evil.example:4517\r\nOrigin: chrome-extension://abc\r\n", false},
      {"Host: 127.0.0.1:4517\r\nHost: evil.example:4517\r\n", false},
  };
  for (const auto& c : cases) {
    std::string request = "POST /stop HTTP/1.1\r\n" + c.headers + "\r\n";
    EXPECT_EQ(request_from_allowed_peer(request, 4517), c.allowed) << c.headers;
  }
  // Lines after the headers are body, not headers.
  EXPECT_TRUE(
      request_from_allowed_peer("POST /stop HTTP/1.1\r\n\r\nOrigin: https://e.x\r\n", 4517));
  // Bare line feeds end header lines as well.
  EXPECT_FALSE(request_from_allowed_peer("GET /events HTTP/1.1\nOrigin: https://e.x\n\n", 4517));
}

}  // namespace
}  // namespace tarnwick::http::detail
