/*
 * Parses the two text forms the fixed configuration carries: absolute addresses and semantic
 * versions. Each parser fills its struct piece by piece and returns the first failure as a short
 * message string instead of throwing. The helpers check scheme characters, dot-separated
 * identifiers and plain decimal numbers.
 */
#include "context/app_configuration.h"

#include <charconv>

namespace tarnwick {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// A numeric identifier: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Rejects "01" but accepts "0"; a value past the 64-bit range fails through from_chars' error,
  // and a trailing non-digit fails the end check.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      // An empty segment, as in "a..b" or a trailing dot, makes the whole list invalid.
      if (i == start) return false;
      start = i + 1;
      continue;
    }
    char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  }
  return true;
}

}  // namespace

Result<Url, std::string> parse_url(std::string_view text) {
  // The scheme ends at the first "://"; one found at position 0 leaves the scheme empty and counts
  // as missing.
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::string("missing scheme");
  Url url;
  url.text = std::string(text);
  for (char c : text.substr(0, colon)) {
    if (!is_scheme_char(c)) return std::string("invalid scheme");
    url.scheme += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  std::string_view rest = text.substr(colon + 3);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::size_t port_sep = authority.rfind(':');
  std::string_view host = authority;
  if (port_sep != std::string_view::npos) {
    host = authority.substr(0, port_sep);
    std::string_view port = authority.substr(port_sep + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
      return std::string("invalid port");
    url.port = static_cast<std::uint16_t>(value);
  }
  if (host.empty()) return std::string("empty host");
  url.host = std::string(host);
  return url;
}

Result<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  // Build metadata is cut off before the pre-release is looked for, so in "1.0.0-rc.1+b5" the
  // first '-' is searched only in "1.0.0-rc.1".
  if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build)) return std::string("invalid build metadata");
    core = core.substr(0, plus);
  }
  if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre_release)) return std::string("invalid pre-release");
    core = core.substr(0, dash);
  }
  std::size_t d1 = core.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::string("expected MAJOR.MINOR.PATCH");
  auto major = parse_number(core.substr(0, d1));
  auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1));
  auto patch = parse_number(core.substr(d2 + 1));
  if (!major || !minor || !patch) return std::string("invalid version number");
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace tarnwick
