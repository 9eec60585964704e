// Reading "agent-state.json" at its largest (200 events, 20 rules) with the record reader and
// with the generic document reader, against writing the same state, side by side in turns.
// Prints each reader's time as a ratio to the writer's.
#include <chrono>
#include <cstdio>
#include <string>

#include "agent/record_read.h"
#include "agent/record_write.h"
#include "json/document.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds one active session and a scene, 20 rules with two process names and one further name
// each, and 200 events that cycle through the 20 apps.
tarnwick::AgentState large_state() {
  tarnwick::AgentState state;
  tarnwick::FocusSession session;
  session.id = "session-1765800000000";
  session.sceneName = "Deep work";
  session.forceLevel = "strict";
  session.startAt = 1765800000000;
  session.endAt = 1765803600000;
  state.activeSession = session;
  state.scene = tarnwick::SceneInfo{"scene-1", "Deep work", 60, "strict", "Write the report"};
  for (int i = 0; i < 20; ++i) {
    state.appRules.push_back({"rule-" + std::to_string(i),
                              "App " + std::to_string(i),
                              {"app" + std::to_string(i) + ".exe", "App Helper"},
                              {"com.example.app" + std::to_string(i)}});
  }
  for (int i = 0; i < 200; ++i) {
    // Event i's time is 1765800000000 + i * 1500, so i = 2 gives 1765800003000 and the id
    // "event-1765800003000-4002".
    std::string now = std::to_string(1765800000000 + i * 1500);
    state.events.push_back({"event-" + now + "-" + std::to_string(4000 + i), session.id, "app",
                            "App " + std::to_string(i % 20),
                            "app" + std::to_string(i % 20) + ".exe",
                            static_cast<std::uint32_t>(4000 + i), "closed", now});
  }
  state.enforce = true;
  state.lastAction = "matched-1";
  state.lastScan = tarnwick::TimeMs{1765800300000};
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  // The round count comes from the first argument, or 2000 if there is none; std::stoi throws on
  // text that is not a number.
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 2000;
  const tarnwick::AgentState state = large_state();
  // Both readers parse this one text, written once outside the loop, while the loop writes the
  // state again in each round.
  const std::string text = tarnwick::serialize_state_pretty(state);

  std::chrono::nanoseconds writes{0}, records{0}, documents{0};
  std::size_t sink = 0;
  // The writer, the record reader and the document reader run one after another in every round, so
  // all three see the same machine.
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    sink += tarnwick::serialize_state_pretty(state).size();
    auto t1 = Clock::now();
    auto parsed = tarnwick::parse_agent_state(text);
    auto t2 = Clock::now();
    auto document = tarnwick::parse_json_document(text);
    auto t3 = Clock::now();
    // The parsed state must equal the original, so a reader that drops or changes a field stops
    // the run instead of timing the wrong work.
    if (!parsed || !(parsed.value() == state) || !document) {
      std::fprintf(stderr, "reading the written state failed\n");
      return 1;
    }
    // sink collects sizes from every result and is printed, so the compiler cannot drop the work
    // as unused.
    sink += parsed.value().events.size() + document.value().members.size();
    writes += t1 - t0;
    records += t2 - t1;
    documents += t3 - t2;
  }
  // Gives the mean per round in microseconds; for example, 4,000,000 ns over 2000 rounds gives 2.0
  // us.
  auto per_round = [&](std::chrono::nanoseconds total) {
    return static_cast<double>(total.count()) / rounds / 1000.0;
  };
  std::printf("state text: %zu bytes, %d rounds (sink %zu)\n", text.size(), rounds, sink);
  std::printf("write (baseline):  %8.1f us\n", per_round(writes));
  // A ratio above 1 means this reader took longer than writing the same state.
  std::printf("record reader:     %8.1f us  ratio %.2f\n", per_round(records),
              per_round(records) / per_round(writes));
  std::printf("document reader:   %8.1f us  ratio %.2f\n", per_round(documents),
              per_round(documents) / per_round(writes));
  return 0;
}
