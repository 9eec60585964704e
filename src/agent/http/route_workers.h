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
#include "agent/shared_agent.h"

namespace tarnwick::http::detail {

using Reply = std::shared_ptr<const std::string>;

// A few threads that route the requests the server's thread could not answer at once (those
// that wait for the state's lock or change it), so that the server's thread never waits and
// goes on accepting, reading and writing meanwhile; and one that saves the changes.
//
// One thread takes the changes, one at a time (they meet at the lock anyway), so that the
// state's memory is taken and given back by the same thread; the others take the reads. A
// change is made under the lock and saved after the release by the saving thread, while its
// thread formats the reply, which is held back until that save is written: the changes that
// queue up meanwhile share the next save, one write of the latest state, so that a flood of
// changes costs one write at a time and never holds the lock for one.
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
  // A saved change's reply on its way out once both its save and its formatting are done,
  // whichever comes last.
  struct Pending {
    std::uint64_t token = 0;
    Reply reply;
    bool formatted = false;
    bool saved = false;
    bool save_failed = false;
  };
  void work(Role role);
  void change(const Job& job, std::vector<Done>& done);
  void save();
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

  std::mutex saves_mutex_;
  std::condition_variable saves_ready_;
  std::vector<std::shared_ptr<Pending>> unsaved_;  // changes waiting for the next save
  bool saves_stopping_ = false;

  std::mutex done_mutex_;
  std::vector<Done> done_;
  std::vector<std::thread> threads_;
  std::thread saver_;
};

}  // namespace tarnwick::http::detail
