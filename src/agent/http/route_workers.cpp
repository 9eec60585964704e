#include "agent/http/route_workers.h"

#include <system_error>

#include "agent/clock.h"
#include "agent/storage.h"

namespace tarnwick::http::detail {

namespace {

// A change's reply, and whether it waits for a save.
struct Routed {
  RouteWorkers::Done done;
  bool saves = false;
};

Routed route_unsaved(SharedAgent& agent, const RouteWorkers::Job& job, const Clock& clock) {
  try {
    if (reads_state(job.route)) {
      StateLock state(agent, Access::read);
      return {
          {job.token, std::make_shared<const std::string>(read_reply(job.route, *state, clock()))}};
    }
    Change change = change_state(job.route, agent, job.text, clock);
    return {{job.token, std::make_shared<const std::string>(std::move(change.reply))},
            change.saves};
  } catch (const std::exception&) {
    // A poisoned lock, or memory that could not be had: this connection only.
    return {{job.token, nullptr}};
  }
}

// Takes the state's text under the lock and writes it after the release; false at a poisoned
// lock.
bool save_latest(SharedAgent& agent) {
  StateSnapshot snapshot;
  try {
    StateLock state(agent, Access::read);
    snapshot = snapshot_state(*state);
  } catch (const std::exception&) {
    return false;
  }
  write_snapshot(snapshot, agent.data_folder());
  return true;
}

}  // namespace

RouteWorkers::RouteWorkers(SharedAgent agent, Clock clock, std::function<void()> notify,
                           std::size_t threads)
    : agent_(std::move(agent)), clock_(std::move(clock)), notify_(std::move(notify)) {
  std::lock_guard lock(jobs_mutex_);  // the threads read threads_started_ under it
  try {
    saver_ = std::thread([this] { save(); });
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this, i] { work(i == 0 ? Role::changes : Role::reads); });
      threads_started_ = threads_.size();
    }
  } catch (const std::system_error&) {
    // Fewer threads, or none: the server routes by itself when none runs, and a worker saves
    // by itself when the saver does not.
  }
}

RouteWorkers::~RouteWorkers() {
  {
    std::lock_guard lock(jobs_mutex_);
    stopping_ = true;
  }
  jobs_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
  {
    std::lock_guard lock(saves_mutex_);
    saves_stopping_ = true;
  }
  saves_ready_.notify_all();
  if (saver_.joinable()) saver_.join();
}

void RouteWorkers::submit(Job job) {
  {
    std::lock_guard lock(jobs_mutex_);
    (reads_state(job.route) ? reads_ : changes_).push_back(std::move(job));
  }
  jobs_ready_.notify_all();  // the one thread for changes may not be the one a notify_one wakes
}

void RouteWorkers::take_done(std::vector<Done>& out) {
  std::lock_guard lock(done_mutex_);
  for (auto& done : done_) out.push_back(std::move(done));
  done_.clear();
}

RouteWorkers::Done RouteWorkers::route(SharedAgent& agent, const Job& job, const Clock& clock) {
  Routed routed = route_unsaved(agent, job, clock);
  if (routed.saves && !save_latest(agent)) routed.done.reply = nullptr;
  return std::move(routed.done);
}

void RouteWorkers::deliver(std::vector<Done>& done) {
  bool first;
  {
    std::lock_guard lock(done_mutex_);
    first = done_.empty();
    for (auto& d : done) done_.push_back(std::move(d));
  }
  done.clear();
  if (first) notify_();
}

void RouteWorkers::work(Role role) {
  std::vector<Done> done;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobs_mutex_);
      // The changes thread takes the reads as well while it is the only one.
      auto mine = [&]() -> std::deque<Job>* {
        bool reads = role == Role::reads || threads_started_ == 1;
        if (reads && !reads_.empty()) return &reads_;
        if (role == Role::changes && !changes_.empty()) return &changes_;
        return nullptr;
      };
      jobs_ready_.wait(lock, [&] { return stopping_ || mine() != nullptr; });
      if (stopping_) return;
      auto* queue = mine();
      job = std::move(queue->front());
      queue->pop_front();
    }
    Routed routed = route_unsaved(agent_, job, clock_);
    if (!routed.saves) {
      done.push_back(std::move(routed.done));
      deliver(done);
      continue;
    }
    if (!saver_.joinable()) {
      if (!save_latest(agent_)) routed.done.reply = nullptr;
      done.push_back(std::move(routed.done));
      deliver(done);
      continue;
    }
    {
      std::lock_guard lock(saves_mutex_);
      unsaved_.push_back(std::move(routed.done));
    }
    saves_ready_.notify_one();
  }
}

void RouteWorkers::save() {
  std::vector<Done> batch;
  for (;;) {
    {
      std::unique_lock lock(saves_mutex_);
      saves_ready_.wait(lock, [&] { return saves_stopping_ || !unsaved_.empty(); });
      if (saves_stopping_) return;
      batch.swap(unsaved_);
    }
    // Every change in the batch was made before it joined, so a snapshot taken now holds them
    // all.
    if (!save_latest(agent_)) {
      for (auto& done : batch) done.reply = nullptr;
    }
    deliver(batch);
  }
}

}  // namespace tarnwick::http::detail
