#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick {

// The most of one request the server ever looks at.
inline constexpr std::size_t kRequestLimit = 1048576;

// How many bytes make the whole request once its headers have ended ("\r\n\r\n", or "\n\n" for a
// peer that ends its lines with bare line feeds): the headers plus "Content-Length" (0 when
// absent or not a number), at most kRequestLimit. None while the headers have not ended.
std::optional<std::size_t> expected_request_size(std::string_view bytes);

// The first line without its line feed and the one carriage return before it; the whole text
// when it holds no line feed.
std::string_view request_line(std::string_view text);

// The text after the first "\r\n\r\n" up to the next one or the end; empty without one.
std::string_view request_body(std::string_view text);

// False for a request a web page could have sent: an "Origin" that is not a browser
// extension's, or a "Host" other than 127.0.0.1 or localhost on the listening port.
bool request_from_allowed_peer(std::string_view text, std::uint16_t listen_port);

}  // namespace tarnwick
