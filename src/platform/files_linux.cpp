/*
 * Implements the file helpers with POSIX calls. Reads open non-blocking and check the type of the
 * opened descriptor. Saves write a uniquely named temporary file beside the target, fsync it,
 * rename it over the target and fsync the parent folder. Appends check the last byte, so a torn
 * line gets its break. write_all is the shared loop that finishes partial writes for both saves
 * and appends.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>

#include "platform/files.h"

namespace tarnwick::platform {

namespace {

// Writes every byte, repeating interrupted and partial writes.
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A zero-byte write would never make progress, so it counts as a failure instead of looping
    // forever.
    if (n == 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string join_path(std::string_view left, std::string_view right) {
  std::string out(left);
  // "a" or "a/" with "b" gives "a/b", while "" with "b" gives "b".
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out += right;
  return out;
}

bool create_folders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // Errors of create_directories are ignored: only whether a folder is there afterwards decides,
  // so an existing folder counts as success.
  return std::filesystem::is_directory(path, ec);
}

std::optional<std::string> read_whole_file(const std::string& path) {
  // Non-blocking, so that opening a pipe with no writer returns at once; the type is then
  // checked on what was opened, not on the name.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool replace_file_contents(const std::string& path, std::string_view contents) {
  // Static and atomic, so two saves of the same path in one process, even from different threads,
  // never share a temporary name.
  static std::atomic<unsigned> counter{0};
  std::string temp =
      replacement_name(path, static_cast<std::uint64_t>(::getpid()), counter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = write_all(fd, contents) && ::fsync(fd) == 0;
  // close can report a delayed write error, so its failure also voids the save.
  if (::close(fd) != 0) written = false;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dir = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool append_line(const std::string& path, std::string_view line) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string bytes;
  struct stat st {};
  char last = '\n';
  // pread ignores O_APPEND and the file offset. If fstat or the read fails, last stays '\n' and no
  // break is added.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
      last != '\n') {
    bytes.push_back('\n');
  }
  bytes += line;
  bool ok = write_all(fd, bytes);
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

void ignore_file_size_signal() {
  ::signal(SIGXFSZ, SIG_IGN);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace tarnwick::platform
