#include "agent/scanner.h"

#include <thread>
#include <utility>
#include <vector>

#include "agent/clock.h"
#include "agent/process_match.h"
#include "agent/session_end.h"
#include "agent/session_mode.h"
#include "agent/storage.h"
#include "core/utf8.h"
#include "platform/process_self.h"

namespace tarnwick {

namespace {

bool already_recorded(const std::vector<DistractionEvent>& events, const std::string& session_id,
                      const std::string& label, std::uint32_t pid) {
  std::size_t seen = 0;
  for (auto it = events.rbegin(); it != events.rend() && seen < kDedupWindow; ++it, ++seen) {
    if (it->sessionId == session_id && it->targetName == label && it->pid == pid) return true;
  }
  return false;
}

// Records one match under the lock: skipped when one of the newest events names the same
// session, rule and process; otherwise added, the list capped and the line appended.
void record_app_event(SharedAgent& agent, const std::string& session_id, const AppRule& rule,
                      const ProcessInfo& process, bool closed, const Clock& clock) {
  auto state = lock_state(agent);
  if (already_recorded(state->events, session_id, rule.label, process.pid)) return;
  state->events.push_back(
      make_app_event(session_id, rule.label, process.name, process.pid, closed, clock));
  auto& events = state->events;
  if (events.size() > kEventCap) {
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kEventCap));
  }
  append_event(events.back(), agent.data_folder());
}

// The listed rows as text: names the system hands over as raw bytes are decoded here, so that
// matching and the event log only ever see UTF-8.
std::vector<ProcessInfo> rows_as_text(std::vector<ProcessInfo> rows) {
  for (auto& row : rows) {
    if (!is_valid_utf8(row.name)) row.name = decode_utf8_lossy(row.name);
    if (!is_valid_utf8(row.path)) row.path = decode_utf8_lossy(row.path);
  }
  return rows;
}

struct Match {
  std::size_t rule = 0;
  std::size_t process = 0;
};

// Ends the trees of the ids in their order: all at once where the table can, else one by one;
// false for each that was not ended.
std::vector<bool> end_trees(platform::ProcessTable& table, const platform::ProcessListing& listing,
                            const std::vector<std::uint32_t>& pids) {
  if (pids.empty()) return {};
  if (table.kill_process_trees) {
    std::vector<bool> ended = table.kill_process_trees(listing, pids);
    ended.resize(pids.size(), false);
    return ended;
  }
  std::vector<bool> ended(pids.size(), false);
  if (!table.kill_process_tree) return ended;
  for (std::size_t i = 0; i < pids.size(); ++i)
    ended[i] = table.kill_process_tree(listing, pids[i]);
  return ended;
}

}  // namespace

void scan_tick(SharedAgent& agent, platform::ProcessTable& table, const Clock& clock) {
  FocusSession session;
  std::vector<AppRule> rules;
  bool enforce = false;
  {
    auto state = lock_state(agent);
    state->lastScan = clock();
    if (!state->activeSession) {
      state->lastAction = last_action::idle;
      return;
    }
    if (session_ended(*state->activeSession, clock())) {
      end_session(*state, agent.data_folder(), SessionEnding::expired, clock);
      return;
    }
    session = *state->activeSession;
    rules = state->appRules;
    enforce = state->enforce;
  }

  if (rules.empty()) {
    auto state = lock_state(agent);
    state->lastAction = last_action::active_no_app_rules;
    return;
  }

  // One listing serves the whole tick: the matching and every kill's search for the tree.
  platform::ProcessListing listing;
  if (table.list_processes) listing = table.list_processes();
  const std::vector<ProcessInfo> processes = rows_as_text(listing.processes);
  std::vector<ProcessKeys> keys;
  keys.reserve(processes.size());
  for (const auto& process : processes) keys.push_back(process_keys(process));
  const std::uint32_t own_pid = platform::own_process_id();

  // Every matching pair of rule and process, rules outermost.
  std::vector<Match> matches;
  for (std::size_t r = 0; r < rules.size(); ++r) {
    const std::vector<CandidateKey> candidates = rule_keys(rules[r]);
    for (std::size_t i = 0; i < processes.size(); ++i) {
      if (keys_match(candidates, keys[i])) matches.push_back(Match{r, i});
    }
  }

  // The kills come before the records, all in one go where the table can.
  std::vector<std::uint32_t> to_end;
  if (enforce) {
    for (const Match& match : matches) {
      const std::uint32_t pid = processes[match.process].pid;
      if (pid != own_pid) to_end.push_back(pid);
    }
  }
  const std::vector<bool> ended = end_trees(table, listing, to_end);

  std::size_t next_kill = 0;
  for (const Match& match : matches) {
    const ProcessInfo& process = processes[match.process];
    // "closed" only for a process that was really ended; the agent itself, a refused id or
    // a failed kill is recorded as "detected".
    const bool closed = enforce && process.pid != own_pid && ended[next_kill++];
    record_app_event(agent, session.id, rules[match.rule], process, closed, clock);
  }

  auto state = lock_state(agent);
  state->lastAction = matches.empty() ? std::string(last_action::active_clear)
                                      : last_action::matched(matches.size());
  save_state(*state, agent.data_folder());
}

void scanner_loop(SharedAgent agent, platform::ProcessTable table, Clock clock) {
  try {
    for (;;) {
      std::this_thread::sleep_for(kScanPause);
      scan_tick(agent, table, clock);
    }
  } catch (...) {
    // A poisoned lock (or a tick that failed and poisoned it) ends scanning; the rest of the
    // program runs on.
  }
}

void scanner_loop(SharedAgent agent) {
  scanner_loop(std::move(agent), platform::system_process_table(), system_clock());
}

}  // namespace tarnwick
