#pragma once

// The few POSIX calls the portable tests use for scratch folders and environment variables,
// for the Windows build. Variables are set in the process's own environment block, which the
// agent reads (and child processes inherit), and in the C runtime's copy.
#ifdef _WIN32

// Before windows.h, so that tests may include winsock2.h after this header.
#include <winsock2.h>
// clang-format off
#include <windows.h>
// clang-format on

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

inline std::wstring tarnwick_compat_widen(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

// Replaces the trailing "XXXXXX" with a unique suffix and creates that folder.
inline char* mkdtemp(char* pattern) {
  std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned value = GetCurrentProcessId() * 7919u + GetTickCount() + (++counter) * 104729u;
    for (int i = 0; i < 6; ++i) {
      pattern[length - 6 + i] = "abcdefghijklmnopqrstuvwxyz0123456789"[value % 36];
      value /= 36;
    }
    if (CreateDirectoryW(tarnwick_compat_widen(pattern).c_str(), nullptr)) return pattern;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  errno = EEXIST;
  return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  std::wstring wide_name = tarnwick_compat_widen(name);
  if (!overwrite && GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0) != 0) return 0;
  // The runtime's copy first: it cannot hold an empty value and removes the variable from the
  // process's block too, which the second call then sets.
  _putenv_s(name, value);
  if (!SetEnvironmentVariableW(wide_name.c_str(), tarnwick_compat_widen(value).c_str())) return -1;
  return 0;
}

inline int unsetenv(const char* name) {
  _putenv_s(name, "");
  SetEnvironmentVariableW(tarnwick_compat_widen(name).c_str(), nullptr);
  return 0;
}

#endif
