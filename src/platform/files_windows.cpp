#include <windows.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {

namespace {

// Other programs may read, write, rename or delete the files while we hold them open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool close() {
    if (!valid()) return true;
    bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

bool write_all(HANDLE h, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    left -= written;
  }
  return true;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// True when another program has the file open without delete sharing.
bool held_without_delete_sharing(const std::wstring& path) {
  HANDLE probe = CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Truncates the existing file and writes the text into it.
bool rewrite_in_place(const std::wstring& path, std::string_view contents) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, TRUNCATE_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  bool ok = write_all(file.get(), contents) && FlushFileBuffers(file.get()) != 0;
  if (!file.close()) ok = false;
  return ok;
}

}  // namespace

std::string join_path(std::string_view left, std::string_view right) {
  std::string out(left);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out.push_back('\\');
  out += right;
  return out;
}

bool create_folders(const std::string& path) {
  // std::filesystem on mingw reads narrow strings in the ANSI code page; hand it UTF-16.
  std::filesystem::path folder(widen(path));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

std::optional<std::string> read_whole_file(const std::string& path) {
  Handle file(CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, n);
  }
  return text;
}

bool replace_file_contents(const std::string& path, std::string_view contents) {
  static std::atomic<unsigned> counter{0};
  std::wstring target = widen(path);
  // No rename can replace a file that another program holds without delete sharing (the C
  // runtime's usual sharing); the text then goes into the file itself rather than being lost.
  if (held_without_delete_sharing(target)) return rewrite_in_place(target, contents);
  std::wstring temp = widen(replacement_name(path, GetCurrentProcessId(), counter.fetch_add(1)));
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  bool written = write_all(file.get(), contents) && FlushFileBuffers(file.get()) != 0;
  if (!file.close()) written = false;
  bool replaced = false;
  if (written) {
    // ReplaceFileW keeps the target's identity and attributes; it needs the target to exist.
    if (exists(target)) {
      replaced = ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    }
    if (!replaced) {
      replaced = MoveFileExW(temp.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
  }
  if (replaced) return true;
  DeleteFileW(temp.c_str());
  // A holder that opened the file after the test above.
  return written && held_without_delete_sharing(target) && rewrite_in_place(target, contents);
}

bool append_line(const std::string& path, std::string_view line) {
  // Append access for the write, so it lands at the end also when another program appends;
  // read access to look at the last byte.
  Handle file(CreateFileW(widen(path).c_str(), GENERIC_READ | FILE_APPEND_DATA, kShareAll, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  std::string bytes;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    LARGE_INTEGER last_at{};
    last_at.QuadPart = size.QuadPart - 1;
    char last = '\n';
    DWORD got = 0;
    if (SetFilePointerEx(file.get(), last_at, nullptr, FILE_BEGIN) &&
        ReadFile(file.get(), &last, 1, &got, nullptr) && got == 1 && last != '\n') {
      bytes.push_back('\n');
    }
  }
  bytes += line;
  bool ok = write_all(file.get(), bytes);
  if (!file.close()) ok = false;
  return ok;
}

bool remove_file(const std::string& path) {
  return DeleteFileW(widen(path).c_str()) != 0;
}

void ignore_file_size_signal() {
  // No such signal here: a write past a quota fails with an error.
}

bool is_regular_file(const std::string& path) {
  // Opening the path follows links, which the attributes of the name alone would not.
  Handle file(CreateFileW(widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         GetFileType(file.get()) == FILE_TYPE_DISK;
}

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
  Handle file(CreateFileW(widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      GetFileType(file.get()) != FILE_TYPE_DISK)
    return std::nullopt;
  auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
  // 100 ns steps since 1601.
  std::uint64_t written =
      join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  return FileIdentity{join(info.nFileSizeHigh, info.nFileSizeLow),
                      static_cast<std::int64_t>(written),
                      join(info.nFileIndexHigh, info.nFileIndexLow)};
}

}  // namespace tarnwick::platform
