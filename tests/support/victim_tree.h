#pragma once

// Harmless processes of the test's own to be ended: copies of `sleep` under a name that
// nothing else on the machine carries, so that a rule naming it can match nothing else.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

inline std::string random_suffix() {
  std::random_device device;
  std::ostringstream out;
  out << std::hex << device() << device();
  return out.str();
}

inline std::string sleep_program() {
  return std::filesystem::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
}

// A folder holding one copy of `sleep` (or of `source`) named "tarnwick-victim-<random>".
struct VictimProgram {
  // `tag` is added to the name, for a second program beside the first.
  explicit VictimProgram(const std::string& tag = "", const std::string& source = "") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnwick-victims-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    name = "tarnwick-victim-" + random_suffix() + tag;
    path = folder + "/" + name;
    std::filesystem::copy_file(source.empty() ? sleep_program() : source, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  ~VictimProgram() { std::filesystem::remove_all(folder); }
  VictimProgram(const VictimProgram&) = delete;
  VictimProgram& operator=(const VictimProgram&) = delete;

  std::string folder;
  std::string name;
  std::string path;
};

// True once the process is gone or has ended and waits to be reaped.
inline bool process_gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return true;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

// True once the process runs the program at `path` (it has passed its exec).
inline bool runs_program(pid_t pid, const std::string& path) {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return !error && exe.string() == path;
}

// Starts the program at `path` with `args` (the first is the program's own argv[0]) as a child
// of the caller, after `prepare` has run in the child; its id once it runs the program, -1 when
// it could not start it.
inline pid_t start_program(const std::string& path, const std::vector<std::string>& args,
                           const std::function<void()>& prepare = {}) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (prepare) prepare();
    execv(path.c_str(), argv.data());
    char failed = 1;
    ssize_t ignored = write(fds[1], &failed, 1);
    (void)ignored;
    _exit(127);
  }
  close(fds[1]);
  // End of file without a byte: the pipe closed on exec.
  char byte;
  ssize_t got = pid > 0 ? read(fds[0], &byte, 1) : -1;
  close(fds[0]);
  if (pid > 0 && got != 0) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// A child of the test, ended and reaped when the guard goes, whatever became of the test.
struct ChildGuard {
  explicit ChildGuard(pid_t child) : pid(child) {}
  ~ChildGuard() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  pid_t pid;
};

inline bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A parent and its child, running the victim program (the child may run a second one);
// `parent` is the test's own child. Both have started their programs when the constructor
// returns. Whatever still runs at the end is ended by its id, and the parent is reaped.
struct VictimTree {
  explicit VictimTree(const VictimProgram& program, const char* seconds = "60")
      : VictimTree(program, program, seconds) {}
  VictimTree(const VictimProgram& program, const VictimProgram& child_program,
             const char* seconds = "60")
      : child_path(child_program.path) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    parent = fork();
    if (parent == 0) {
      pid_t grandchild = fork();
      if (grandchild == 0) {
        execl(child_program.path.c_str(), child_program.name.c_str(), seconds,
              static_cast<char*>(nullptr));
        _exit(127);
      }
      ssize_t ignored = write(fds[1], &grandchild, sizeof grandchild);
      (void)ignored;
      execl(program.path.c_str(), program.name.c_str(), seconds, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (parent > 0) {
      if (read(fds[0], &child, sizeof child) != static_cast<ssize_t>(sizeof child)) child = -1;
      // The pipe closes on both programs' start; end of file means both are running it.
      char byte;
      while (read(fds[0], &byte, 1) > 0) {
      }
    }
    close(fds[0]);
  }
  ~VictimTree() {
    // The child is not ours to reap, so its id could pass to another process once it is gone:
    // it is only signalled while it still runs the victim program.
    if (child > 0 && !process_gone(child) && runs_victim(child)) kill(child, SIGKILL);
    if (parent > 0) {
      kill(parent, SIGKILL);
      reap();
    }
  }
  VictimTree(const VictimTree&) = delete;
  VictimTree& operator=(const VictimTree&) = delete;

  // Waits for the parent's end; true when SIGKILL ended it.
  bool reap() {
    if (parent <= 0 || reaped) return killed;
    int status = 0;
    if (waitpid(parent, &status, 0) == parent) {
      reaped = true;
      killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    return killed;
  }

  bool runs_victim(pid_t pid) const { return runs_program(pid, child_path); }

  std::string child_path;
  pid_t parent = -1;
  pid_t child = -1;
  bool reaped = false;
  bool killed = false;
};

}  // namespace tarnwick::testing
