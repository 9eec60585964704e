/*
 * Starts a program with standard input and standard error on NUL and standard output on an
 * anonymous pipe. It reads that pipe to its end, then waits for the child and takes its exit code.
 * Making the pipe and starting the child happen under a lock; the reading and waiting happen
 * outside it, so captures can overlap there.
 */
#include "support/child_run_windows.h"

#include <windows.h>

#include <mutex>

#include "platform/child_process_windows.h"
#include "platform/utf16_windows.h"
#include "platform/windows_command_line.h"

namespace tarnwick::testing {

std::optional<ChildRun> run_captured(const std::string& program,
                                     const std::vector<std::string>& args) {
  auto executable = platform::resolve_program(program);
  if (!executable) return std::nullopt;
  std::wstring application = platform::widen(*executable);
  std::wstring command_line = platform::widen(platform::windows_command_line(program, args));

  // One capture at a time, so that no other capture's child inherits this one's pipe end.
  static std::mutex capture_mutex;
  HANDLE read_end = nullptr;
  PROCESS_INFORMATION info{};
  {
    std::lock_guard lock(capture_mutex);
    // Handles are inheritable by default, so the child gets the write end and both NUL handles.
    // The read end is then made non-inheritable so that only this process holds it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return std::nullopt;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE error = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = write_end;
    startup.hStdError = error;
    const bool started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &startup, &info) != 0;
    // Our copy of the write end closes here, so the read below ends when the child's closes.
    CloseHandle(write_end);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (error != INVALID_HANDLE_VALUE) CloseHandle(error);
    if (!started) {
      CloseHandle(read_end);
      return std::nullopt;
    }
  }
  CloseHandle(info.hThread);
  ChildRun run;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    // A failed read or a read of zero bytes ends the loop. Once the child's write end closes, with
    // ours already closed, ReadFile fails on the broken pipe.
    if (!ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
    run.output.append(buffer, n);
  }
  CloseHandle(read_end);
  // The pipe is drained before the wait, so a child blocked on a full pipe cannot stall the wait.
  // If the exit code cannot be read, exit_code stays 0.
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(info.hProcess, &code)) run.exit_code = code;
  CloseHandle(info.hProcess);
  return run;
}

}  // namespace tarnwick::testing
