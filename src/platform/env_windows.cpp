#include <windows.h>

#include <vector>

#include "platform/env.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {

std::optional<std::string> get_env(const char* name) {
  std::wstring wide_name = widen(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // A set but empty variable also gives 0; only the error code tells it from an unset one.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                      static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buffer.size()) return narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}

}  // namespace tarnwick::platform
