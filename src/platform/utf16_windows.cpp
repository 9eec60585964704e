/*
 * Converts between UTF-8 and the system's UTF-16 by hand. widen checks each sequence by its lead
 * and continuation bytes; narrow joins surrogate pairs and passes each code point to append_utf8.
 */
#include "platform/utf16_windows.h"

#include "core/utf8.h"

#include <cstdint>

namespace tarnwick::platform {

std::wstring widen(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
  while (i < n) {
    std::uint32_t c = s[i];
    std::size_t len = 1;
    if (c < 0x80) {
    } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
      c = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
      c = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
      // Overlong three-byte forms, those below 0x800, are rejected; encoded surrogates pass.
      len = c >= 0x800 ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      c = ((c & 0x07) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
          (s[i + 3] & 0x3F);
      len = c >= 0x10000 && c <= 0x10FFFF ? 4 : 0;
    } else {
      len = 0;
    }
    // Only the lead byte is consumed, so each following byte is tried afresh as a lead.
    if (len == 0) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      ++i;
      continue;
    }
    i += len;
    // For example, 0x1F600 less 0x10000 is 0xF600, giving high 0xD800+0x3D=0xD83D and low
    // 0xDC00+0x200=0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

std::string narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    // A high surrogate pairs only with a low one directly after it; otherwise it is passed on
    // alone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace tarnwick::platform
