#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_state.h"
#include "agent/http/routes.h"
#include "agent/http/side_task.h"
#include "agent/shared_agent.h"

namespace tarnwick::http::detail {

using Reply = std::shared_ptr<const std::string>;

// A few threads that route the requests the server's thread could not answer at once (those
// that wait for the state's lock or change it), so that the server's thread never waits and
// goes on accepting, reading and writing meanwhile.
//
// One thread takes the changes, so that the state's memory is taken and given back by the same
// thread; the others take the reads. The changes that have queued up are made in one hold of
// the lock, each reply built right after its own change, and saved once at its end before the
// lock is let go: a flood of changes costs one write at a time, no one sees a change before it
// is saved, and the readers that waited meanwhile go in before the next batch.
class RouteWorkers {
 public:
  struct Job {
    std::uint64_t token = 0;
    Route route = Route::not_found;
    std::string text;  // the request, decoded
  };
  struct Done {
    std::uint64_t token = 0;
    Reply reply;  // none: close without a reply (a poisoned lock)
  };

  // `notify` is called, from a worker, when done work waits and none waited before.
  RouteWorkers(SharedAgent agent, Clock clock, std::function<void()> notify, std::size_t threads);
  ~RouteWorkers();
  RouteWorkers(const RouteWorkers&) = delete;
  RouteWorkers& operator=(const RouteWorkers&) = delete;

  // False when the threads could not be started: the caller then routes by itself.
  bool running() const { return !threads_.empty(); }
  void submit(Job job);
  // Moves the finished replies, oldest first, into `out`.
  void take_done(std::vector<Done>& out);

  // The reply to one request on the calling thread, its save included.
  static Done route(SharedAgent& agent, const Job& job, const Clock& clock);

 private:
  enum class Role { changes, reads };
  void work(Role role);
  void change(std::vector<Job>& jobs, std::vector<Done>& done);
  void deliver(std::vector<Done>& done);

  SharedAgent agent_;
  Clock clock_;
  std::function<void()> notify_;

  std::mutex jobs_mutex_;
  std::condition_variable jobs_ready_;
  std::deque<Job> reads_;
  std::deque<Job> changes_;
  bool stopping_ = false;
  std::size_t threads_started_ = 0;

  // Writes a batch's save while the changes thread formats its last reply.
  SideTask side_;

  std::mutex done_mutex_;
  std::vector<Done> done_;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick::http::detail
