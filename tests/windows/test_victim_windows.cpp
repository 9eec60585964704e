// A harmless process for the tests that end processes: `test_victim <copy> [<copy> ...]` copies
// its own program to the first path (when missing), starts that copy with the remaining paths
// and waits; the last one in the chain only waits. With "--leave" first it exits as soon as the
// copy has started, leaving it behind with a parent id that names no process any more. Each
// ends by itself after five minutes, so a test that fails half-way leaves nothing behind for
// long.
#include <windows.h>

#include <string>

namespace {

std::wstring quoted(const std::wstring& text) {
  return L"\"" + text + L"\"";
}

std::wstring own_path() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return buffer;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool leave = argc > 1 && std::wstring(argv[1]) == L"--leave";
  const int first = leave ? 2 : 1;
  if (argc > first) {
    const std::wstring child = argv[first];
    CopyFileW(own_path().c_str(), child.c_str(), TRUE);
    std::wstring command_line = quoted(child);
    for (int i = first + 1; i < argc; ++i) command_line += L" " + quoted(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(child.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
      return 2;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  if (leave) return 0;
  Sleep(5 * 60 * 1000);
  return 0;
}
