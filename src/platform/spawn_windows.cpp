#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <optional>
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

// The variables `set_own_env` changed, each with its value before the first change.
struct OwnVariable {
  std::wstring name;
  std::optional<std::wstring> before;
};

std::mutex& own_env_mutex() {
  static std::mutex m;
  return m;
}

std::vector<OwnVariable>& own_variables() {
  static std::vector<OwnVariable> variables;
  return variables;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::optional<std::wstring> own_value(const std::wstring& name) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n);
  }
}

// The environment block for a started program, or an empty one when nothing was changed and
// the child simply inherits ours. Names compare without case, as the system's do; the hidden
// "=C:" entries have an empty name part and pass as they are.
std::wstring child_environment_block() {
  std::lock_guard lock(own_env_mutex());
  const auto& own = own_variables();
  if (own.empty()) return {};
  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      std::wstring_view text(entry);
      std::wstring_view name = text.substr(0, text.find(L'=', 1));
      bool changed = std::any_of(own.begin(), own.end(),
                                 [name](const OwnVariable& v) { return same_name(v.name, name); });
      if (!changed) block.append(text).push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& v : own) {
    if (v.before) block.append(v.name).append(L"=").append(*v.before).push_back(L'\0');
  }
  block.push_back(L'\0');
  if (block.size() == 1) block.push_back(L'\0');  // an empty block is two NULs
  return block;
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
  // No creation flag unless the environment differs from ours: a block of our own is UTF-16.
  std::wstring environment = child_environment_block();
  DWORD flags = environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT;
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                      environment.empty() ? nullptr : environment.data(), nullptr, &startup,
                      &info)) {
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

void set_own_env(const std::string& name, const std::string& value, bool replace) {
  std::lock_guard lock(own_env_mutex());
  std::wstring wide_name = widen(name);
  std::optional<std::wstring> current = own_value(wide_name);
  if (current && !replace) return;
  auto& own = own_variables();
  bool known = std::any_of(own.begin(), own.end(), [&wide_name](const OwnVariable& v) {
    return same_name(v.name, wide_name);
  });
  if (!known) own.push_back({wide_name, current});
  SetEnvironmentVariableW(wide_name.c_str(), widen(value).c_str());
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
