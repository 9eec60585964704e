// A harmless program for the tests that end processes, run under a name of the test's own.
//   fork-loop PROGRAM COUNT PAUSE_US [MB]
//                                     starts COUNT children, one every PAUSE_US microseconds,
//                                     each running PROGRAM with the argument "60"; then waits.
//                                     With MB, it first writes to MB megabytes of its own, so
//                                     that each fork takes a while (it copies their page tables)
//   leader-exits                      its first thread exits while a second one waits
//   signal-status RECORD              writes the SigBlk and SigIgn lines of its own status to
//                                     RECORD (whole: written aside, then renamed) and exits
// The first two wait until a signal ends them.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void* wait_forever(void*) {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "fork-loop") == 0) {
    if (argc == 6) {
      // Memory of its own, written to, makes each fork copy that many page tables.
      const std::size_t bytes = static_cast<std::size_t>(std::atol(argv[5])) << 20;
      // Volatile: the writes are what matters, though nothing reads them.
      volatile char* held = static_cast<char*>(std::malloc(bytes));
      if (held == nullptr) return 3;
      for (std::size_t at = 0; at < bytes; at += 4096) held[at] = 1;
    }
    const char* program = argv[2];
    const char* slash = std::strrchr(program, '/');
    const char* name = slash == nullptr ? program : slash + 1;
    const long count = std::atol(argv[3]);
    const long pause_us = std::atol(argv[4]);
    for (long i = 0; i < count; ++i) {
      if (fork() == 0) {
        execl(program, name, "60", static_cast<char*>(nullptr));
        _exit(127);
      }
      usleep(static_cast<useconds_t>(pause_us));
    }
    wait_forever(nullptr);
  }
  if (argc == 2 && std::strcmp(argv[1], "leader-exits") == 0) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, wait_forever, nullptr) != 0) return 1;
    pthread_exit(nullptr);
  }
  if (argc == 3 && std::strcmp(argv[1], "signal-status") == 0) {
    std::ifstream status("/proc/self/status");
    std::string lines;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) lines += line + "\n";
    }
    const std::string record = argv[2];
    const std::string aside = record + ".part";
    {
      std::ofstream out(aside);
      out << lines;
      if (!out.flush()) return 1;
    }
    return std::rename(aside.c_str(), record.c_str()) == 0 ? 0 : 1;
  }
  return 2;
}
