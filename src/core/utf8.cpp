/*
 * Checks, repairs and decodes UTF-8, and encodes code points back to UTF-8. sequence_length is the
 * one place that judges a sequence. Validation, lossy decoding and code-point reading all advance
 * by its result, so they agree on where each ill-formed part ends. Validation also skips runs of
 * ASCII eight bytes at a time before judging the next sequence.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace tarnwick {

namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the number of bytes that
// form its maximal subpart (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = at(i);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // Leads C0 and C1 could only start overlong two-byte forms, so valid two-byte leads begin at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // After E0 the second byte must be A0 or above, which rules out overlong forms. After ED it
    // must be at most 9F, which rules out surrogates.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    // After F0 the second byte must be 90 or above, which rules out overlong forms. After F4 it
    // must be at most 8F, which keeps the value at or below U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // Reaching the end of the text stops the scan like a bad byte, and the bytes so far form the
    // maximal subpart. For example, E2 82 at the very end gives bad = 2.
    if (i + k >= s.size()) break;
    unsigned char b = at(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  // k passes need only when every continuation byte fit its range, and the length is then the lead
  // byte plus need.
  if (k > need) return need + 1;
  bad = k;
  return 0;
}

// The length of the run of ASCII bytes at `i`, eight bytes at a time: nearly all of a request.
std::size_t ascii_run(std::string_view s, std::size_t i) {
  const std::size_t start = i;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    // A byte with its top bit set stops the fast scan. A tail shorter than eight bytes is left to
    // sequence_length, which takes ASCII one byte at a time.
    if ((word & 0x8080808080808080) != 0) break;
  }
  return i - start;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    i += ascii_run(bytes, i);
    if (i == bytes.size()) break;
    std::size_t bad = 0;
    std::size_t n = sequence_length(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    std::size_t n = sequence_length(bytes, i, bad);
    if (n == 0) {
      // This is U+FFFD in UTF-8. bad is always at least 1, so the loop always advances.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::int32_t next_code_point(std::string_view text, std::size_t& i) {
  std::size_t bad = 0;
  std::size_t n = sequence_length(text, i, bad);
  if (n == 0) {
    i += bad;
    return -1;
  }
  auto byte = [&](std::size_t k) {
    return static_cast<std::int32_t>(static_cast<unsigned char>(text[i + k]));
  };
  // The lead byte keeps 7 bits for ASCII, otherwise 0x7F >> n bits: 5 for n=2, 4 for n=3 and 3 for
  // n=4. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  std::int32_t c = n == 1 ? byte(0) : byte(0) & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (byte(k) & 0x3F);
  i += n;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace tarnwick
