#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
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

// The variables `set_own_env` changed, each with its value before the first change.
struct OwnVariable {
  std::string name;
  std::optional<std::string> before;
};

std::mutex& own_env_mutex() {
  static std::mutex m;
  return m;
}

std::vector<OwnVariable>& own_variables() {
  static std::vector<OwnVariable> variables;
  return variables;
}

// "NAME=value" entries for a started program: ours, with the changed variables as they were.
std::vector<std::string> child_environment() {
  std::lock_guard lock(own_env_mutex());
  const auto& own = own_variables();
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool changed = std::any_of(own.begin(), own.end(),
                               [name](const OwnVariable& v) { return v.name == name; });
    if (!changed) entries.emplace_back(text);
  }
  for (const auto& v : own) {
    if (v.before) entries.push_back(v.name + "=" + *v.before);
  }
  return entries;
}

// What the program starts with whatever the agent chose for itself (an ignored SIGPIPE or
// SIGXFSZ, blocked signals on some thread): every disposition back to its default, no signal
// blocked. Handlers would be reset by the exec anyway; ignored signals would stay ignored.
void reset_signals_in_child() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);  // EINVAL: reserved
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

void set_own_env(const std::string& name, const std::string& value, bool replace) {
  std::lock_guard lock(own_env_mutex());
  const char* current = std::getenv(name.c_str());
  if (current != nullptr && !replace) return;
  auto& own = own_variables();
  bool known =
      std::any_of(own.begin(), own.end(), [&name](const OwnVariable& v) { return v.name == name; });
  if (!known) {
    own.push_back({name, current ? std::optional<std::string>(current) : std::nullopt});
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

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
  std::vector<std::string> environment = child_environment();
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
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
    reset_signals_in_child();
    close_inherited_descriptors_on_exec(fallback_limit);
    ::execve(executable.c_str(), argv.data(), envp.data());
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
