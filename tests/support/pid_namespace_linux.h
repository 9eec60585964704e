#pragma once

// A process-id namespace of the test's own, with a /proc of its own: its processes see only
// each other, the test may choose their ids, and whatever it starts there ends with it.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace tarnwick::testing {

// Exit statuses that mean the namespace or the chosen ids could not be set up here.
constexpr int kNoNamespace = 90;
constexpr int kNoChosenIds = 91;
// The exit status of a body that threw.
constexpr int kThrew = 95;

// Runs `body` as the first process of a new process-id namespace (and a mount namespace, so
// that its /proc and any other mount stay its own). Its exit status is the result; everything
// it started ends with it.
inline int run_in_pid_namespace(const std::function<int()>& body) {
  pid_t outer = fork();
  if (outer == 0) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(kNoNamespace);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kNoNamespace);
    pid_t init = fork();
    if (init == 0) {
      if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        _exit(kNoNamespace);
      }
      // What the body throws must not reach the test program's own frames in this copy.
      try {
        _exit(body());
      } catch (const std::exception& error) {
        std::fprintf(stderr, "in the namespace: %s\n", error.what());
      }
      _exit(kThrew);
    }
    int status = 0;
    if (init < 0 || waitpid(init, &status, 0) != init) _exit(93);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 94);
  }
  int status = 0;
  if (outer < 0 || waitpid(outer, &status, 0) != outer) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The next process started in the namespace gets `pid` + 1, when that id is free.
inline bool set_last_pid(pid_t pid) {
  std::ofstream out("/proc/sys/kernel/ns_last_pid");
  out << pid;
  out.flush();
  return static_cast<bool>(out);
}

// Inside the namespace, whose first process adopts every orphan: reaps what has ended and
// counts the processes that still run besides the first, until none is left or the bound
// runs out.
inline int wait_for_namespace_to_empty(std::chrono::milliseconds limit) {
  int running = 0;
  for (auto deadline = std::chrono::steady_clock::now() + limit;;) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    running = 0;
    if (DIR* dir = opendir("/proc")) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (name == "1") continue;
        std::ifstream in("/proc/" + name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z') {
          ++running;
        }
      }
      closedir(dir);
    }
    if (running == 0 || std::chrono::steady_clock::now() > deadline) return running;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tarnwick::testing
