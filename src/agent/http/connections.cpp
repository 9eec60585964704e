// One thread serves every connection: non-blocking sockets, one readiness wait for all of
// them, and a deadline for each. A peer that sends slowly, never sends or never reads holds
// nothing but its own few bytes of memory and its descriptor; it never holds a thread or the
// state's lock. A whole request is answered here when that needs no waiting (no state, a reply
// already formatted for the state as it is, or the lock free for a read); otherwise it goes to
// a few route threads, which wait for the lock and the disk in its stead, and the reply comes
// back here to be written.
#include "agent/http/connections.h"

#include <functional>
#include <optional>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/http/reply_cache.h"
#include "agent/http/request.h"
#include "agent/http/route_workers.h"
#include "agent/http/routes.h"

namespace tarnwick::http::detail {

namespace {

using Instant = std::chrono::steady_clock::time_point;
using Interest = platform::SocketPoller::Interest;

constexpr std::uint64_t kListenerToken = 0;
// After accepting fails (no descriptors left, for one), or while the descriptors run short,
// the listener rests this long instead of being reported ready again at once; waiting peers
// stay in the backlog meanwhile.
constexpr std::chrono::milliseconds kAcceptPause{50};
// Descriptors kept for everything but connections: the saves, the event log, the scanner's
// reads of the process table and the children it starts. Accepting pauses while fewer remain.
constexpr std::size_t kDescriptorReserve = 16;
// Connections taken per readiness of the listener, so that a flood of new ones cannot starve
// those already being served.
constexpr int kAcceptBatch = 64;
// The routes all meet at the state's lock, so a few threads suffice: one waits there while
// another answers what needs no lock.
constexpr std::size_t kRouteThreads = 4;
constexpr Instant kNoDeadline = Instant::max();
constexpr int kDrainReads = 16;

enum class Phase {
  reading,    // the request is arriving
  routing,    // a route thread has it
  writing,    // the reply is going out
  lingering,  // the reply is out and the sending side shut; the peer's input is thrown away
};

struct Connection {
  platform::Socket socket;
  Phase phase = Phase::reading;
  RequestReader request;
  Reply reply;  // shared with the other connections given the same bytes
  std::size_t sent = 0;
  Instant deadline;
  Instant deadline_queued = kNoDeadline;  // the last deadline put in the queue
  Interest watched = Interest::none;
  bool registered = false;
  // While lingering: what of the reply the peer had not yet acknowledged at the last look.
  std::optional<std::size_t> unacknowledged;
};

class Server {
 public:
  Server(const platform::Socket& listener, platform::SocketPoller& poller, SharedAgent agent,
         const HttpServerConfig& config, std::uint16_t listen_port)
      : listener_(listener),
        poller_(poller),
        agent_(std::move(agent)),
        config_(config),
        listen_port_(listen_port),
        scratch_(65536),
        workers_(
            agent_, config.clock, [&poller] { poller.wake(); }, kRouteThreads) {}

  ~Server() {
    for (auto& [token, connection] : connections_) {
      if (connection.registered) poller_.remove(connection.socket);
    }
  }

  void run(const std::atomic<bool>& stopping) {
    if (!poller_.add(listener_, Interest::read, kListenerToken)) return;
    std::vector<platform::SocketPoller::Ready> ready;
    while (!stopping.load()) {
      poller_.wait(ready, time_to_next_deadline());
      for (const auto& event : ready) {
        if (event.token == kListenerToken) {
          accept_some();
        } else {
          progress(event);
        }
      }
      workers_.take_done(done_);
      for (auto& done : done_) finish(done.token, std::move(done.reply));
      done_.clear();
      expire(std::chrono::steady_clock::now());
    }
  }

 private:
  std::chrono::milliseconds time_to_next_deadline() {
    std::chrono::milliseconds wait = std::chrono::hours(1);
    auto now = std::chrono::steady_clock::now();
    auto until = [&](Instant at) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now);
      if (left < wait)
        wait = left < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : left;
    };
    if (!deadlines_.empty()) until(deadlines_.top().first);
    if (accept_paused_) until(accept_resumes_);
    return wait;
  }

  void accept_some() {
    for (int i = 0; i < kAcceptBatch; ++i) {
      auto accepted = platform::accept_nonblocking(listener_);
      if (accepted.status == platform::IoStatus::would_block) return;
      if (accepted.status != platform::IoStatus::done) {
        pause_accepting();
        return;
      }
      // This one is served; the next waits until descriptors are free again.
      bool short_of_descriptors =
          platform::descriptors_left_after(accepted.socket) < kDescriptorReserve;
      start(std::move(accepted.socket));
      if (short_of_descriptors) {
        pause_accepting();
        return;
      }
    }
  }

  void pause_accepting() {
    if (!poller_.change(listener_, Interest::none, kListenerToken)) return;
    accept_paused_ = true;
    accept_resumes_ = std::chrono::steady_clock::now() + kAcceptPause;
  }

  void start(platform::Socket socket) {
    // Whatever cannot be had for this connection (memory, a place in the poller) drops it
    // alone; the server goes on with the others.
    std::uint64_t token = next_token_++;
    try {
      Connection& connection = connections_[token];
      connection.socket = std::move(socket);
      set_deadline(connection, config_.read_timeout);
      // The request has usually arrived by the time the connection is accepted.
      read(token, connection);
    } catch (const std::exception&) {
      drop(token);
    }
  }

  void progress(const platform::SocketPoller::Ready& event) {
    auto found = connections_.find(event.token);
    if (found == connections_.end()) return;
    try {
      Connection& connection = found->second;
      switch (connection.phase) {
        case Phase::reading:
          if (event.readable) read(event.token, connection);
          break;
        case Phase::writing:
          if (event.writable) write(event.token, connection);
          break;
        case Phase::lingering:
          if (event.readable) drain(event.token, connection);
          break;
        case Phase::routing:
          break;
      }
    } catch (const std::exception&) {
      drop(event.token);
    }
  }

  void read(std::uint64_t token, Connection& connection) {
    for (;;) {
      std::size_t room = std::min(scratch_.size(), connection.request.room());
      auto got = platform::receive_some(connection.socket, scratch_.data(), room);
      switch (got.status) {
        case platform::IoStatus::done:
          connection.request.append(std::string_view(scratch_.data(), got.count));
          if (connection.request.whole()) return answer(token, connection);
          break;  // read on: a request split across segments may hold more already
        case platform::IoStatus::closed:
          return answer(token, connection);  // what arrived is the request
        case platform::IoStatus::would_block:
          if (!watch(token, connection, Interest::read)) drop(token);
          return;
        case platform::IoStatus::failed:
          return drop(token);
      }
    }
  }

  void answer(std::uint64_t token, Connection& connection) {
    RequestReader& request = connection.request;
    if (!request.headers_ended() && request.room() == 0) {
      request = RequestReader();
      return finish(token, too_large());
    }
    RouteWorkers::Job job{token, Route::not_found, request.take_text()};
    job.route = route_of(job.text, listen_port_);
    // Most requests are answered here and now; only those that would wait go to a route
    // thread.
    if (!reads_state(job.route) && !changes_state(job.route)) {
      return finish(token, fixed(job.route));
    }
    if (reads_state(job.route)) {
      try {
        if (Reply reply = read_at_once(job.route)) return finish(token, std::move(reply));
      } catch (const AgentPoisoned&) {
        return drop(token);  // closed without a reply
      }
    }
    if (!workers_.running()) {
      return finish(token, RouteWorkers::route(agent_, job, config_.clock).reply);
    }
    // While it is routed the peer waits for us, not we for it: no deadline, nothing watched.
    if (!watch(token, connection, Interest::none)) return drop(token);
    connection.phase = Phase::routing;
    connection.deadline = kNoDeadline;
    workers_.submit(std::move(job));
  }

  // The reply of a reading route when it can be had without waiting: the one already formatted
  // for the state as it is, or a fresh one while the lock is free. None otherwise.
  Reply read_at_once(Route route) {
    if (agent_.poisoned()) throw AgentPoisoned();  // as the lock would
    const TimeMs now = config_.clock();
    if (Reply reply = cache_.find(route, agent_.version(), now)) return reply;
    StateLock state(agent_, std::try_to_lock, Access::read);
    if (!state.owns()) return nullptr;
    return cache_.fill(route, agent_.version(), *state, now);
  }

  Reply fixed(Route route) {
    Reply& reply = fixed_[static_cast<std::size_t>(route)];
    if (!reply) reply = std::make_shared<const std::string>(fixed_reply(route));
    return reply;
  }

  Reply too_large() {
    if (!too_large_) too_large_ = std::make_shared<const std::string>(too_large_reply());
    return too_large_;
  }

  void finish(std::uint64_t token, Reply reply) {
    auto found = connections_.find(token);
    if (found == connections_.end()) return;
    if (!reply) return drop(token);  // closed without a reply
    Connection& connection = found->second;
    try {
      connection.reply = std::move(reply);
      connection.phase = Phase::writing;
      set_deadline(connection, config_.write_timeout);
      write(token, connection);
    } catch (const std::exception&) {
      drop(token);
    }
  }

  void write(std::uint64_t token, Connection& connection) {
    for (;;) {
      std::string_view rest = std::string_view(*connection.reply).substr(connection.sent);
      auto put = platform::send_some(connection.socket, rest);
      switch (put.status) {
        case platform::IoStatus::done:
          if (put.count == 0) return drop(token);
          connection.sent += put.count;
          if (connection.sent == connection.reply->size()) return linger(token, connection);
          break;
        case platform::IoStatus::would_block:
          if (!watch(token, connection, Interest::write)) drop(token);
          return;
        case platform::IoStatus::closed:
        case platform::IoStatus::failed:
          return drop(token);
      }
    }
  }

  // The reply is with the system: the end of it follows, and whatever the peer still sends is
  // read and thrown away until it closes or the linger time is up (see linger_on). Closing with
  // its input unread would reset the connection and lose the reply's unsent bytes.
  void linger(std::uint64_t token, Connection& connection) {
    connection.reply.reset();
    connection.phase = Phase::lingering;
    platform::shut_down_sending(connection.socket);
    connection.unacknowledged = platform::unacknowledged_bytes(connection.socket);
    set_deadline(connection, config_.linger_timeout);
    if (!watch(token, connection, Interest::read)) drop(token);
  }

  // A linger time is up. A peer that reads slowly may not have the whole reply yet, and closing
  // while its input still arrives would reset the connection under the rest; so another linger
  // time follows as long as what it has not acknowledged shrinks. It closes once the peer has
  // it all, has taken nothing for a whole linger time, or the system cannot tell.
  void linger_on(std::uint64_t token, Connection& connection) {
    // Input left unread would reset the close at once.
    if (!drain(token, connection)) return;
    auto left = platform::unacknowledged_bytes(connection.socket);
    bool taking =
        left && *left > 0 && connection.unacknowledged && *left < *connection.unacknowledged;
    if (!taking) return drop(token);
    connection.unacknowledged = left;
    set_deadline(connection, config_.linger_timeout);
    queue_deadline(token, connection);
  }

  // False when the peer has gone and the connection with it.
  bool drain(std::uint64_t token, Connection& connection) {
    // A few reads per readiness, so that a peer that keeps sending cannot hold the thread.
    for (int i = 0; i < kDrainReads; ++i) {
      auto got = platform::receive_some(connection.socket, scratch_.data(), scratch_.size());
      switch (got.status) {
        case platform::IoStatus::done:
          break;
        case platform::IoStatus::would_block:
          return true;
        case platform::IoStatus::closed:
        case platform::IoStatus::failed:
          drop(token);
          return false;
      }
    }
    return true;
  }

  bool watch(std::uint64_t token, Connection& connection, Interest interest) {
    if (connection.watched == interest) {
      if (interest != Interest::none) queue_deadline(token, connection);
      return true;
    }
    if (interest == Interest::none) {
      // Out of the poller altogether: errors and hang-ups are reported even to no interest.
      if (connection.registered) poller_.remove(connection.socket);
      connection.registered = false;
      connection.watched = Interest::none;
      return true;
    }
    bool ok = connection.registered ? poller_.change(connection.socket, interest, token)
                                    : poller_.add(connection.socket, interest, token);
    if (!ok) return false;
    connection.registered = true;
    connection.watched = interest;
    // Only a connection that waits for its peer needs its deadline watched.
    queue_deadline(token, connection);
    return true;
  }

  // Once per deadline, however often the connection waits again before it.
  void queue_deadline(std::uint64_t token, Connection& connection) {
    if (connection.deadline_queued == connection.deadline) return;
    connection.deadline_queued = connection.deadline;
    deadlines_.push({connection.deadline, token});
  }

  static void set_deadline(Connection& connection, std::chrono::milliseconds timeout) {
    connection.deadline = std::chrono::steady_clock::now() + timeout;
  }

  // Closes the connection and forgets it.
  void drop(std::uint64_t token) {
    auto found = connections_.find(token);
    if (found == connections_.end()) return;
    if (found->second.registered) poller_.remove(found->second.socket);
    connections_.erase(found);
  }

  void expire(Instant now) {
    if (accept_paused_ && now >= accept_resumes_) {
      if (platform::descriptors_left() < kDescriptorReserve) {
        accept_resumes_ = now + kAcceptPause;
      } else if (poller_.change(listener_, Interest::read, kListenerToken)) {
        accept_paused_ = false;
      }
    }
    while (!deadlines_.empty() && deadlines_.top().first <= now) {
      auto [at, token] = deadlines_.top();
      deadlines_.pop();
      auto found = connections_.find(token);
      // An entry left behind by a deadline that has since moved on is skipped.
      if (found == connections_.end() || found->second.deadline > now) continue;
      Connection& connection = found->second;
      // A request that has not come whole in time is routed on what arrived; a peer that sent
      // nothing at all, or does not take its reply, is let go.
      if (connection.phase == Phase::reading && !connection.request.bytes().empty()) {
        try {
          answer(token, connection);
        } catch (const std::exception&) {
          drop(token);
        }
      } else if (connection.phase == Phase::lingering) {
        linger_on(token, connection);
      } else {
        drop(token);
      }
    }
  }

  const platform::Socket& listener_;
  platform::SocketPoller& poller_;
  SharedAgent agent_;
  const HttpServerConfig& config_;
  std::uint16_t listen_port_;
  std::vector<char> scratch_;
  std::unordered_map<std::uint64_t, Connection> connections_;
  std::uint64_t next_token_ = kListenerToken + 1;
  RouteWorkers workers_;
  std::vector<RouteWorkers::Done> done_;
  ReplyCache cache_;
  Reply fixed_[static_cast<std::size_t>(Route::not_found) + 1];
  Reply too_large_;
  std::priority_queue<std::pair<Instant, std::uint64_t>,
                      std::vector<std::pair<Instant, std::uint64_t>>, std::greater<>>
      deadlines_;
  bool accept_paused_ = false;
  Instant accept_resumes_;
};

}  // namespace

void serve_connections(const platform::Socket& listener, platform::SocketPoller& poller,
                       SharedAgent agent, const HttpServerConfig& config, std::uint16_t listen_port,
                       const std::atomic<bool>& stopping) {
  Server(listener, poller, std::move(agent), config, listen_port).run(stopping);
}

}  // namespace tarnwick::http::detail
