#pragma once

#include <string>
#include <vector>

#include "agent/records.h"
#include "json/writer.h"

namespace tarnwick {

// Every field in field order, a none as null, never left out.
void write_focus_session(JsonWriter& w, const FocusSession& session);
void write_app_rule(JsonWriter& w, const AppRule& rule);
void write_event(JsonWriter& w, const DistractionEvent& event);

// One compact line of "events.jsonl".
std::string serialize_event(const DistractionEvent& event);
// The whole state in the layout of "agent-state.json".
std::string serialize_state_pretty(const AgentState& state);
// "[", the events oldest first separated by ",", "]".
std::string serialize_event_list(const std::vector<DistractionEvent>& events);
// The same, appended to `out`.
void append_event_list(std::string& out, const std::vector<DistractionEvent>& events);

}  // namespace tarnwick
