#include "agent/http/route_workers.h"

#include <system_error>

#include "agent/clock.h"
#include "agent/storage.h"

namespace tarnwick::http::detail {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// The most changes made in one hold of the lock: readers that wait for it wait for no more.
constexpr std::size_t kBatchLimit = 32;

Reply status_reply(const AgentState& state, const Clock& clock) {
  return std::make_shared<const std::string>(read_reply(Route::status, state, clock()));
}

// A reading route's reply; none at a poisoned lock or when memory could not be had.
Reply read_route(SharedAgent& agent, Route route, const Clock& clock) {
  try {
    StateLock state(agent, Access::read);
    return std::make_shared<const std::string>(read_reply(route, *state, clock()));
  } catch (const std::exception&) {
    return nullptr;  // this connection only
  }
}

// What the changes replaced, let go a few rules at a time until `stop` says so: the rest goes
// with the changes, after the replies. Letting go of thousands of rules takes a millisecond or
// so, which is best spent while the save is written and not between batches.
template <class Stop>
void let_go_until(std::vector<PendingChange>& changes, Stop stop) {
  constexpr std::size_t kStep = 256;
  for (auto& change : changes) {
    auto& rules = change.payload.appRules;
    while (!rules.empty()) {
      if (stop()) return;
      rules.resize(rules.size() > kStep ? rules.size() - kStep : 0);
    }
  }
}

// Makes the changes in one hold of the lock and saves them once before letting go, each reply
// built right after its own change; the save is written on `side`, where it runs, while the
// last reply is built. A refusal is answered as it is and changes nothing. At a poisoned
// lock, or when memory could not be had under it (which poisons it), no change has a reply.
std::vector<Reply> make_changes(SharedAgent& agent, std::vector<PendingChange>& changes,
                                const Clock& clock, SideTask* side) {
  std::vector<Reply> replies(changes.size());
  std::size_t last = kNone;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].refusal) {
      replies[i] = std::make_shared<const std::string>(std::move(*changes[i].refusal));
    } else {
      last = i;
    }
  }
  if (last == kNone) return replies;
  try {
    StateLock state(agent);
    for (std::size_t i = 0; i < last; ++i) {
      if (replies[i]) continue;
      apply_change(changes[i], *state, agent.data_folder(), clock);
      replies[i] = status_reply(*state, clock);
    }
    apply_change(changes[last], *state, agent.data_folder(), clock);
    // Both only read the state, which stays as it is while the lock is held.
    auto format = [&] { replies[last] = status_reply(*state, clock); };
    if (side != nullptr && side->running()) {
      side->start([&] { save_state(*state, agent.data_folder()); });
      format();
      let_go_until(changes, [&] { return side->done(); });
      side->finish();
    } else {
      save_state(*state, agent.data_folder());
      format();
    }
  } catch (const std::exception&) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (!changes[i].refusal) replies[i] = nullptr;
    }
  }
  return replies;
}

}  // namespace

RouteWorkers::RouteWorkers(SharedAgent agent, Clock clock, std::function<void()> notify,
                           std::size_t threads)
    : agent_(std::move(agent)), clock_(std::move(clock)), notify_(std::move(notify)) {
  std::lock_guard lock(jobs_mutex_);  // the threads read threads_started_ under it
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this, i] { work(i == 0 ? Role::changes : Role::reads); });
      threads_started_ = threads_.size();
    }
  } catch (const std::system_error&) {
    // Fewer threads, or none: the server routes by itself when none runs.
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
  try {
    std::vector<PendingChange> changes;
    changes.push_back(read_change(job.route, job.text));
    return {job.token, make_changes(agent, changes, clock, nullptr).front()};
  } catch (const std::exception&) {
    return {job.token, nullptr};  // no memory for the request's own reading
  }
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
  std::vector<Job> jobs;
  for (;;) {
    bool reading;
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
      reading = queue == &reads_;
      // A read at a time; every change that has queued up at once, to share one save.
      do {
        jobs.push_back(std::move(queue->front()));
        queue->pop_front();
      } while (!reading && !queue->empty() && jobs.size() < kBatchLimit);
    }
    if (reading) {
      done.push_back({jobs.front().token, read_route(agent_, jobs.front().route, clock_)});
      deliver(done);
    } else {
      change(jobs, done);
    }
    jobs.clear();
  }
}

void RouteWorkers::change(std::vector<Job>& jobs, std::vector<Done>& done) {
  std::vector<PendingChange> changes;
  std::vector<Reply> replies;
  try {
    // The bodies are read before the lock is taken.
    changes.reserve(jobs.size());
    for (const Job& job : jobs) changes.push_back(read_change(job.route, job.text));
    replies = make_changes(agent_, changes, clock_, &side_);
  } catch (const std::exception&) {
    replies.assign(jobs.size(), nullptr);  // no memory for reading the requests
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) done.push_back({jobs[i].token, replies[i]});
  deliver(done);
}

}  // namespace tarnwick::http::detail
