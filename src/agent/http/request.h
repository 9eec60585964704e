#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::http::detail {

// The most of one request the server ever looks at.
inline constexpr std::size_t kRequestLimit = 1048576;

// Where the headers end: just past the line feed of the first empty line after the request
// line, a line ending in "\r\n" or a bare "\n" alike. None while no such line has arrived. The
// one rule for the search as bytes arrive, the completeness check and the header reading.
std::optional<std::size_t> headers_end(std::string_view bytes);

// How many bytes make the whole request once its headers have ended: the headers plus
// "Content-Length" (0 when absent or not a number) when they end in "\r\n\r\n", just the
// headers otherwise (the body is only ever found after "\r\n\r\n"), at most kRequestLimit.
// None while the headers have not ended.
std::optional<std::size_t> expected_request_size(std::string_view bytes);

// The search for the end of the headers, fed the bytes as they arrive, each looked at once.
class HeaderEndSearch {
 public:
  // Looks at bytes[searched()..]; the end once found, and then for good.
  std::optional<std::size_t> search(std::string_view bytes);
  std::size_t searched() const { return searched_; }

 private:
  std::size_t searched_ = 0;    // every line feed before this has been looked at
  std::size_t line_start_ = 0;  // where the line under search began
  bool in_request_line_ = true;
  std::optional<std::size_t> end_;
};

// Gathers one request as its bytes arrive. The end of the headers is searched for only in the
// bytes that arrived since the last search, so a request trickled in byte by byte costs no
// more than one sent at once.
class RequestReader {
 public:
  // Takes the bytes that arrived (at most room() of them).
  void append(std::string_view more);
  // How many more bytes the request may take before it reaches kRequestLimit.
  std::size_t room() const { return kRequestLimit - bytes_.size(); }
  // Headers ended and "Content-Length" bytes of body followed, or the limit is reached.
  bool whole() const;
  bool headers_ended() const { return expected_.has_value(); }
  const std::string& bytes() const { return bytes_; }
  // The request as text, every invalid UTF-8 sequence replaced by U+FFFD (the bytes themselves
  // when they are valid, as nearly always), leaving the reader empty.
  std::string take_text();
  // How many bytes the search for the end of the headers has looked at so far.
  std::size_t bytes_searched() const { return search_.searched(); }

 private:
  std::string bytes_;
  HeaderEndSearch search_;
  std::optional<std::size_t> expected_;
};

// The first line without its line feed and the one carriage return before it; the whole text
// when it holds no line feed.
std::string_view request_line(std::string_view text);

// The text after the first "\r\n\r\n" up to the next one or the end; empty without one.
std::string_view request_body(std::string_view text);

// False for a request a web page could have sent: an "Origin" that is not a browser
// extension's, or a "Host" other than 127.0.0.1 or localhost on the listening port.
bool request_from_allowed_peer(std::string_view text, std::uint16_t listen_port);

}  // namespace tarnwick::http::detail
