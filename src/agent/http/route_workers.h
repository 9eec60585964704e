#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_state.h"
#include "agent/shared_agent.h"

namespace tarnwick::http::detail {

// A few threads that route the requests the server's thread could not answer at once (those
// that wait for the state's lock or write the data files), so that the server's thread never
// waits and goes on accepting, reading and writing meanwhile.
class RouteWorkers {
 public:
  struct Job {
    std::uint64_t token = 0;
    std::string text;  // the request, decoded
  };
  struct Done {
    std::uint64_t token = 0;
    std::optional<std::string> reply;  // none: close without a reply (a poisoned lock)
  };

  // `notify` is called, from a worker, when done work waits and none waited before.
  RouteWorkers(SharedAgent agent, std::uint16_t listen_port, Clock clock,
               std::function<void()> notify, std::size_t threads);
  ~RouteWorkers();
  RouteWorkers(const RouteWorkers&) = delete;
  RouteWorkers& operator=(const RouteWorkers&) = delete;

  // False when not one thread could be started: the caller then routes by itself.
  bool running() const { return !threads_.empty(); }
  void submit(Job job);
  // Moves the finished replies, oldest first, into `out`.
  void take_done(std::vector<Done>& out);

  // The reply to one request, on the calling thread.
  static Done route(SharedAgent& agent, const Job& job, std::uint16_t listen_port,
                    const Clock& clock);

 private:
  void work();

  SharedAgent agent_;
  std::uint16_t listen_port_;
  Clock clock_;
  std::function<void()> notify_;
  std::mutex jobs_mutex_;
  std::condition_variable jobs_ready_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::mutex done_mutex_;
  std::vector<Done> done_;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick::http::detail
