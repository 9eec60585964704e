#include "agent/http/route_workers.h"

#include <system_error>

#include "agent/http/routes.h"

namespace tarnwick::http::detail {

RouteWorkers::RouteWorkers(SharedAgent agent, std::uint16_t listen_port, Clock clock,
                           std::function<void()> notify, std::size_t threads)
    : agent_(std::move(agent)),
      listen_port_(listen_port),
      clock_(std::move(clock)),
      notify_(std::move(notify)) {
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: the server routes by itself then
    }
  }
}

RouteWorkers::~RouteWorkers() {
  {
    std::lock_guard lock(jobs_mutex_);
    stopping_ = true;
  }
  jobs_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void RouteWorkers::submit(Job job) {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  jobs_ready_.notify_one();
}

void RouteWorkers::take_done(std::vector<Done>& out) {
  std::lock_guard lock(done_mutex_);
  for (auto& done : done_) out.push_back(std::move(done));
  done_.clear();
}

RouteWorkers::Done RouteWorkers::route(SharedAgent& agent, const Job& job,
                                       std::uint16_t listen_port, const Clock& clock) {
  try {
    return {job.token, answer_request(agent, job.text, listen_port, clock)};
  } catch (const std::exception&) {
    // A poisoned lock, or memory that could not be had: this connection only.
    return {job.token, std::nullopt};
  }
}

void RouteWorkers::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobs_mutex_);
      jobs_ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Done done = route(agent_, job, listen_port_, clock_);
    bool first;
    {
      std::lock_guard lock(done_mutex_);
      first = done_.empty();
      done_.push_back(std::move(done));
    }
    if (first) notify_();
  }
}

}  // namespace tarnwick::http::detail
