/*
 * Gathers HTTP requests as bytes arrive and answers questions about their text: where the headers
 * end, how many bytes the whole request needs, its request line and body, and whether its Origin
 * and Host headers pass. RequestReader feeds its growing buffer to an incremental HeaderEndSearch
 * and fixes the expected size once the headers end, never holding more than kRequestLimit bytes.
 * take_text hands the text on and resets the reader. Header lines may end in "\r\n" or a bare "\n"
 * throughout.
 */
#include "agent/http/request.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "core/utf8.h"

namespace tarnwick::http::detail {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::size_t kReserveAfter = 65536;

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Calls `visit(name, value)` for each header line between the request line and the end of the
// headers (or of the text, when they have not ended); lines may end in "\r\n" or a bare "\n".
template <class Visit>
void for_each_header(std::string_view text, Visit visit) {
  // Only the header block is scanned, so a body line with a colon is never read as a header;
  // starting after the first line feed skips the request line.
  text = text.substr(0, headers_end(text).value_or(text.size()));
  std::size_t start = text.find('\n');
  while (start != std::string_view::npos) {
    ++start;
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
      visit(trim_blanks(line.substr(0, colon)), trim_blanks(line.substr(colon + 1)));
    }
    start = end;
  }
}

std::size_t parse_length(std::string_view digits) {
  if (!all_ascii_digits(digits)) return 0;
  // When parse_decimal gives no value, the length is taken as kRequestLimit, and the caller's cap
  // still applies.
  return parse_decimal(digits, kRequestLimit).value_or(kRequestLimit);
}

bool allowed_host(std::string_view host, std::uint16_t port) {
  std::string suffix(1, ':');
  suffix += std::to_string(port);
  // The Host must end in ":<port>" with a name before it: on port 8080, "localhost:8080" passes,
  // while "localhost" and "localhost:80" fail.
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) {
    return false;
  }
  std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || equals_ignoring_ascii_case(name, "localhost");
}

}  // namespace

std::optional<std::size_t> HeaderEndSearch::search(std::string_view bytes) {
  const char* data = bytes.data();
  while (!end_ && searched_ < bytes.size()) {
    const void* found = std::memchr(data + searched_, '\n', bytes.size() - searched_);
    if (found == nullptr) {
      // With no line feed left, the rest is marked searched, and line_start_ keeps the partial
      // line's start for the next call.
      searched_ = bytes.size();
      break;
    }
    std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    searched_ = lf + 1;
    std::size_t length = lf - line_start_;
    // Example: "GET / HTTP/1.1\r\n\r\n" ends its request line at the line feed at 15; the next
    // line starts at 16, is one '\r' long, and sets end_ to 18. The request line itself never
    // counts as the empty line.
    bool empty = length == 0 || (length == 1 && data[line_start_] == '\r');
    if (empty && !in_request_line_) end_ = searched_;
    in_request_line_ = false;
    line_start_ = searched_;
  }
  return end_;
}

std::optional<std::size_t> headers_end(std::string_view bytes) {
  return HeaderEndSearch().search(bytes);
}

std::optional<std::size_t> expected_request_size(std::string_view bytes) {
  auto head = headers_end(bytes);
  if (!head) return std::nullopt;
  // Headers that end in a bare-"\n" blank line never have a body read, so the request is just its
  // headers.
  if (*head < kHeaderEnd.size() ||
      bytes.substr(*head - kHeaderEnd.size(), kHeaderEnd.size()) != kHeaderEnd) {
    return std::min(*head, kRequestLimit);
  }
  std::size_t content_length = 0;
  bool seen = false;
  for_each_header(bytes.substr(0, *head), [&](std::string_view name, std::string_view value) {
    // Only the first Content-Length counts, and any later duplicate is ignored.
    if (!seen && equals_ignoring_ascii_case(name, "Content-Length")) {
      content_length = parse_length(value);
      seen = true;
    }
  });
  // Example: headers ending at 18 with "Content-Length: 5" give 23, capped at kRequestLimit.
  return std::min(*head + content_length, kRequestLimit);
}

void RequestReader::append(std::string_view more) {
  // Once a large body is under way, room for all of it, so that it is not moved again as it
  // grows; never on the word of the headers alone.
  if (expected_ && bytes_.size() >= kReserveAfter && bytes_.capacity() < *expected_) {
    bytes_.reserve(*expected_);
  }
  // Bytes beyond room() are dropped, so the buffer never exceeds kRequestLimit.
  bytes_.append(more.substr(0, room()));
  // Once the headers have ended the expected size is fixed, and no further search is made.
  if (expected_) return;
  if (auto head = search_.search(bytes_)) {
    // Only the header part is passed, so the size is worked out from the same end the incremental
    // search found.
    expected_ = expected_request_size(std::string_view(bytes_).substr(0, *head));
  }
}

std::string RequestReader::take_text() {
  std::string text = is_valid_utf8(bytes_) ? std::move(bytes_) : decode_utf8_lossy(bytes_);
  *this = RequestReader();
  return text;
}

bool RequestReader::whole() const {
  return bytes_.size() >= kRequestLimit || (expected_ && bytes_.size() >= *expected_);
}

std::string_view request_line(std::string_view text) {
  std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return text;
  std::string_view line = text.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view request_body(std::string_view text) {
  std::size_t start = text.find(kHeaderEnd);
  if (start == std::string_view::npos) return {};
  std::string_view rest = text.substr(start + kHeaderEnd.size());
  // The body stops at a second "\r\n\r\n" when one follows.
  return rest.substr(0, rest.find(kHeaderEnd));
}

bool request_from_allowed_peer(std::string_view text, std::uint16_t listen_port) {
  // A request with neither header passes; every Origin and Host line present must pass for it to
  // be allowed.
  bool allowed = true;
  for_each_header(text, [&](std::string_view name, std::string_view value) {
    if (equals_ignoring_ascii_case(name, "Origin")) {
      if (!value.starts_with("chrome-extension://")) allowed = false;
    } else if (equals_ignoring_ascii_case(name, "Host")) {
      if (!allowed_host(value, listen_port)) allowed = false;
    }
  });
  return allowed;
}

}  // namespace tarnwick::http::detail
