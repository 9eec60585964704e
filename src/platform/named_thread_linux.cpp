/*
 * Runs a body on a new pthread with the requested stack size and name, and blocks until it ends.
 * The Job on the caller's stack is shared by both threads; the join before returning keeps it
 * alive while the thread reads it. An exception from the body is caught on that thread and left as
 * a flag, which the caller turns into Failed.
 */
#include "platform/named_thread.h"

#include <pthread.h>

#include <exception>

namespace tarnwick::platform {
namespace {

struct Job {
  std::string name;
  std::function<void()> body;
  bool failed = false;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // Linux takes at most 15 bytes plus the terminator, so longer names are cut to fit rather than
  // left unset.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  try {
    job->body();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

Result<std::monostate, ThreadFault> run_on_named_thread(const std::string& name,
                                                        std::size_t stack_bytes,
                                                        std::function<void()> body) {
  Job job{name, std::move(body)};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ThreadFault::CannotStart;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 pthread_create(&thread, &attr, &run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return ThreadFault::CannotStart;
  pthread_join(thread, nullptr);
  if (job.failed) return ThreadFault::Failed;
  return std::monostate{};
}

}  // namespace tarnwick::platform
