// A harmless program for the tests that end processes, run under a name of the test's own.
//   fork-loop PROGRAM COUNT PAUSE_US  starts COUNT children, one every PAUSE_US microseconds,
//                                     each running PROGRAM with the argument "60"; then waits
//   leader-exits                      its first thread exits while a second one waits
// It waits until a signal ends it.
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void* wait_forever(void*) {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "fork-loop") == 0) {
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
  return 2;
}
