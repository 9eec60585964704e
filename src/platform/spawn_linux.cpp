#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/spawn.h"

extern char** environ;

namespace tarnwick::platform {

namespace {

// Reports errno from a forked child through the error pipe and leaves. Only async-signal-safe
// calls from here on: the parent may have other threads.
[[noreturn]] void fail_in_child(int pipe_fd, int code) {
  while (::write(pipe_fd, &code, sizeof code) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Keeps the agent's own descriptors (sockets, data files) out of the started program.
void close_inherited_descriptors_on_exec(int fallback_limit) {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < fallback_limit; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

std::string os_error_text(int code) {
  return std::error_code(code, std::generic_category()).message() + " (os error " +
         std::to_string(code) + ")";
}

std::optional<std::string> find_on_path(std::string_view name) {
  std::string path = get_env("PATH").value_or("/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string_view folder(path.data() + start, end - start);
    // Only absolute folders: '.', empty and relative entries would search the working folder,
    // where anyone who can write a file could place a program of that name.
    if (folder.starts_with('/')) {
      std::string candidate = join_path(folder, name);
      if (is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<std::monostate, std::string> start_detached(const std::string& program,
                                                   const std::vector<std::string>& args) {
  std::string executable = program;
  if (program.find('/') == std::string::npos) {
    auto found = find_on_path(program);
    if (!found) return os_error_text(ENOENT);
    executable = *found;
  }

  // Everything the children need is prepared here: after fork only async-signal-safe calls.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  long open_max = ::sysconf(_SC_OPEN_MAX);
  int fallback_limit = static_cast<int>(std::clamp(open_max, 256L, 65536L));

  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return os_error_text(errno);

  // Double fork: the middle process exits at once and is reaped here; the program runs in the
  // grandchild, which the system adopts and reaps.
  pid_t middle = ::fork();
  if (middle < 0) {
    int code = errno;
    ::close(error_pipe[0]);
    ::close(error_pipe[1]);
    return os_error_text(code);
  }
  if (middle == 0) {
    ::close(error_pipe[0]);
    pid_t grandchild = ::fork();
    if (grandchild < 0) fail_in_child(error_pipe[1], errno);
    if (grandchild > 0) ::_exit(0);
    // The program starts with no blocked signals and a default SIGPIPE and SIGHUP, whatever
    // the agent chose for itself and its threads.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::sigaction(SIGHUP, &dfl, nullptr);
    close_inherited_descriptors_on_exec(fallback_limit);
    ::execve(executable.c_str(), argv.data(), environ);
    fail_in_child(error_pipe[1], errno);
  }

  ::close(error_pipe[1]);
  // End of file without a number means the exec succeeded (the pipe closed on exec).
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(error_pipe[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(error_pipe[0]);

  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }

  if (got == static_cast<ssize_t>(sizeof child_error)) return os_error_text(child_error);
  return std::monostate{};
}

}  // namespace tarnwick::platform
