#include <stdlib.h>
#include <windows.h>

#include "platform/utf16_windows.h"
#include "support/test_env.h"

namespace tarnwick::testing {

void set_env(const std::string& name, const std::optional<std::string>& value) {
  // The runtime's copy first: it cannot hold an empty value and removes the variable from the
  // process's block too, which the second call then sets.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
  std::wstring wide_value = value ? platform::widen(*value) : std::wstring();
  SetEnvironmentVariableW(platform::widen(name).c_str(), value ? wide_value.c_str() : nullptr);
}

}  // namespace tarnwick::testing
