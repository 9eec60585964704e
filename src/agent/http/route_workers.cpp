#include "agent/http/route_workers.h"

#include <optional>
#include <system_error>

#include "agent/clock.h"
#include "agent/storage.h"

namespace tarnwick::http::detail {

namespace {

// A reading route's reply; none at a poisoned lock or when memory could not be had.
Reply read_route(SharedAgent& agent, Route route, const Clock& clock) {
  try {
    StateLock state(agent, Access::read);
    return std::make_shared<const std::string>(read_reply(route, *state, clock()));
  } catch (const std::exception&) {
    return nullptr;  // this connection only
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

// The change a job asks for; none at a poisoned lock or when memory could not be had.
std::optional<Change> make_change(SharedAgent& agent, const RouteWorkers::Job& job,
                                  const Clock& clock) {
  try {
    return change_state(job.route, agent, job.text, clock);
  } catch (const std::exception&) {
    return std::nullopt;
  }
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
  if (reads_state(job.route)) return {job.token, read_route(agent, job.route, clock)};
  auto change = make_change(agent, job, clock);
  if (!change) return {job.token, nullptr};
  if (!change->saves)
    return {job.token, std::make_shared<const std::string>(std::move(change->reply))};
  if (!save_latest(agent)) return {job.token, nullptr};
  return {job.token, read_route(agent, Route::status, clock)};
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
    if (reads_state(job.route)) {
      done.push_back({job.token, read_route(agent_, job.route, clock_)});
      deliver(done);
    } else {
      change(job, done);
    }
  }
}

void RouteWorkers::change(const Job& job, std::vector<Done>& done) {
  if (!saver_.joinable()) {
    // No thread to save meanwhile: the save and the reply come here, one after the other.
    done.push_back(route(agent_, job, clock_));
    deliver(done);
    return;
  }
  auto change = make_change(agent_, job, clock_);
  if (!change || !change->saves) {
    done.push_back({job.token, change
                                   ? std::make_shared<const std::string>(std::move(change->reply))
                                   : nullptr});
    deliver(done);
    return;
  }
  // The save is asked for first, so that the state is written while the reply is formatted.
  auto pending = std::make_shared<Pending>();
  pending->token = job.token;
  {
    std::lock_guard lock(saves_mutex_);
    unsaved_.push_back(pending);
  }
  saves_ready_.notify_one();
  // After the release, under a lock shared with the save: this thread makes no other change
  // meanwhile, so the status shows this one, with what the scanner recorded since, if anything.
  Reply reply = read_route(agent_, Route::status, clock_);
  bool saved;
  {
    std::lock_guard lock(saves_mutex_);
    pending->reply = reply;
    pending->formatted = true;
    saved = pending->saved;
  }
  if (saved) {
    done.push_back({job.token, pending->save_failed ? nullptr : std::move(reply)});
    deliver(done);
  }
  // What the change replaced is let go here, after the reply, while the save is under way.
}

void RouteWorkers::save() {
  std::vector<std::shared_ptr<Pending>> batch;
  std::vector<Done> ready;
  for (;;) {
    {
      std::unique_lock lock(saves_mutex_);
      saves_ready_.wait(lock, [&] { return saves_stopping_ || !unsaved_.empty(); });
      if (saves_stopping_) return;
      batch.swap(unsaved_);
    }
    // Every change in the batch was made before it joined, so a snapshot taken now holds them
    // all.
    const bool saved = save_latest(agent_);
    {
      std::lock_guard lock(saves_mutex_);
      for (auto& pending : batch) {
        pending->saved = true;
        pending->save_failed = !saved;
        if (pending->formatted) ready.push_back({pending->token, saved ? pending->reply : nullptr});
      }
    }
    batch.clear();
    deliver(ready);
  }
}

}  // namespace tarnwick::http::detail
