#pragma once

#include <string_view>

#include "agent/records.h"
#include "core/result.h"
#include "json/fault.h"

namespace tarnwick {

// A "POST /session" body: one AgentPayload, then only white space.
Result<AgentPayload, JsonFault> parse_agent_payload(std::string_view text);

// The text of "agent-state.json": one AgentState, then only white space.
Result<AgentState, JsonFault> parse_agent_state(std::string_view text);

}  // namespace tarnwick
