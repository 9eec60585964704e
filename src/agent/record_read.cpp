// Placeholder until the reader lands.
#include "agent/record_read.h"

namespace tarnwick {

Result<AgentPayload, JsonFault> parse_agent_payload(std::string_view) {
  return JsonFault{"reader not built", 1, 0};
}

Result<AgentState, JsonFault> parse_agent_state(std::string_view) {
  return JsonFault{"reader not built", 1, 0};
}

}  // namespace tarnwick
