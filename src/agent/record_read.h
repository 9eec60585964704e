#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/json_fault.h"
#include "agent/json_reader.h"
#include "agent/records.h"
#include "core/result.h"

namespace tarnwick {

// A "POST /session" body: one AgentPayload, then only white space.
Result<AgentPayload, JsonFault> parse_agent_payload(std::string_view text);

// The text of "agent-state.json": one AgentState, then only white space.
Result<AgentState, JsonFault> parse_agent_state(std::string_view text);

// Record readers: each reads one record in object or array form from the reader's position
// and leaves it just past the record. On a fault nothing of the record is given.
Result<AgentPayload, JsonFault> deserialize_agent_payload(JsonReader& reader);
Result<FocusSession, JsonFault> deserialize_focus_session(JsonReader& reader);
Result<SceneInfo, JsonFault> deserialize_scene_info(JsonReader& reader);
Result<AppRule, JsonFault> deserialize_app_rule(JsonReader& reader);
Result<AgentState, JsonFault> deserialize_agent_state(JsonReader& reader);
Result<DistractionEvent, JsonFault> deserialize_distraction_event(JsonReader& reader);

// null gives none; anything else is read as the record.
Result<std::optional<FocusSession>, JsonFault> deserialize_optional_focus_session(
    JsonReader& reader);
Result<std::optional<SceneInfo>, JsonFault> deserialize_optional_scene_info(JsonReader& reader);

// A JSON array of records, in order; the first element that fails fails the list.
Result<std::vector<AppRule>, JsonFault> deserialize_app_rule_list(JsonReader& reader);
Result<std::vector<DistractionEvent>, JsonFault> deserialize_event_list(JsonReader& reader);

// The field index of a key of the object form, or none for a key to skip. Keys match
// exactly, letter case included.
std::optional<std::size_t> lookup_focus_session_field(std::string_view key);
std::optional<std::size_t> lookup_scene_info_field(std::string_view key);
std::optional<std::size_t> lookup_app_rule_field(std::string_view key);
std::optional<std::size_t> lookup_agent_payload_field(std::string_view key);
std::optional<std::size_t> lookup_agent_state_field(std::string_view key);
std::optional<std::size_t> lookup_event_field(std::string_view key);

// The record names used in fault messages ("struct FocusSession", ...).
std::string_view expecting_focus_session();
std::string_view expecting_scene_info();
std::string_view expecting_app_rule();
std::string_view expecting_agent_payload();
std::string_view expecting_agent_state();
std::string_view expecting_distraction_event();

}  // namespace tarnwick
