#include <windows.h>

#include <mutex>
#include <variant>

#include "platform/child_process_windows.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/spawn.h"
#include "platform/utf16_windows.h"
#include "platform/windows_command_line.h"

namespace tarnwick::platform {

namespace {

// Inheritable handles exist only while this is held, so that a child started on another
// thread never picks up the stream copies meant for this one.
std::mutex& spawn_mutex() {
  static std::mutex m;
  return m;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// An inheritable copy of one of our standard handles; empty when we have none.
Handle inheritable_std_handle(DWORD which) {
  HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

bool has_folder_part(const std::string& program) {
  return program.find_first_of("\\/:") != std::string::npos;
}

// A folder named from a drive's root ("C:\\Tools") or a share ("\\\\host\\share"); a relative
// PATH entry ("." or "bin") would name a folder below the working folder.
bool is_absolute_folder(const std::string& folder) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (folder.size() >= 3 && folder[1] == ':' && separator(folder[2])) {
    return (folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z');
  }
  return folder.size() >= 3 && separator(folder[0]) && separator(folder[1]) &&
         !separator(folder[2]);
}

bool has_extension(const std::string& program) {
  auto dot = program.rfind('.');
  auto sep = program.find_last_of("\\/");
  return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

std::string system_folder(UINT (*query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH];
  UINT n = query(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return narrow(std::wstring_view(buffer, n));
}

// The system's own Windows folder: on a Remote Desktop host GetWindowsDirectoryW may answer a
// per-user folder that the user can write to.
UINT windows_folder(LPWSTR buffer, UINT size) {
  return GetSystemWindowsDirectoryW(buffer, size);
}
UINT system32_folder(LPWSTR buffer, UINT size) {
  return GetSystemDirectoryW(buffer, size);
}

struct Streams {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// Starts the program with the given (inheritable) standard handles and no creation flags.
// Gives the process handle, or the system's error code.
std::variant<Handle, DWORD> create_child(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const Streams& streams) {
  auto executable = resolve_program(program);
  if (!executable) return static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
  std::wstring application = widen(*executable);
  std::wstring command_line = widen(windows_command_line(program, args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = streams.input;
  startup.hStdOutput = streams.output;
  startup.hStdError = streams.error;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &info)) {
    return GetLastError();
  }
  CloseHandle(info.hThread);
  return Handle(info.hProcess);
}

}  // namespace

std::string system_message(unsigned long code) {
  wchar_t* message = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
  std::string text;
  if (n > 0 && message != nullptr) {
    text = narrow(std::wstring_view(message, n));
    // The system's messages end with a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  if (message != nullptr) LocalFree(message);
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text;
}

std::string os_error_text(int code) {
  return system_message(static_cast<unsigned long>(code)) + " (os error " + std::to_string(code) +
         ")";
}

std::optional<std::string> find_on_path(std::string_view name) {
  std::string path = get_env("PATH").value_or("");
  std::string file(name);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    // PATH entries may be quoted when they hold a semicolon-free folder with blanks.
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (is_absolute_folder(folder)) {
      std::string candidate = join_path(folder, file);
      if (is_regular_file(candidate)) return candidate;
      if (!has_extension(file) && is_regular_file(candidate + ".exe")) return candidate + ".exe";
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> resolve_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (has_folder_part(program)) return program;
  const std::string file = has_extension(program) ? program : program + ".exe";
  for (const std::string& folder :
       {system_folder(system32_folder), system_folder(windows_folder)}) {
    if (folder.empty()) continue;
    std::string candidate = join_path(folder, file);
    if (is_regular_file(candidate)) return candidate;
  }
  return find_on_path(file);
}

Result<std::monostate, std::string> start_detached(const std::string& program,
                                                   const std::vector<std::string>& args) {
  std::lock_guard lock(spawn_mutex());
  Handle input = inheritable_std_handle(STD_INPUT_HANDLE);
  Handle output = inheritable_std_handle(STD_OUTPUT_HANDLE);
  Handle error = inheritable_std_handle(STD_ERROR_HANDLE);
  auto child = create_child(program, args, {input.get(), output.get(), error.get()});
  if (auto* code = std::get_if<DWORD>(&child)) return os_error_text(static_cast<int>(*code));
  // The process handle is released at once: nothing waits for the child.
  return std::monostate{};
}

}  // namespace tarnwick::platform
