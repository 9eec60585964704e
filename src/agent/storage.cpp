#include "agent/storage.h"

#include "agent/record_read.h"
#include "agent/record_write.h"
#include "platform/files.h"

namespace tarnwick {

void save_state(const AgentState& state, const DataFolder& folder) {
  platform::create_folders(folder.resolve());
  std::string text = serialize_state_pretty(state);
  platform::replace_file_contents(platform::join_path(folder.resolve(), kStateFileName), text);
}

void append_event(const DistractionEvent& event, const DataFolder& folder) {
  platform::create_folders(folder.resolve());
  // The line and its line feed go out in one write; a line torn by an earlier failure is
  // ended first, so the two are never glued.
  std::string line = serialize_event(event);
  line.push_back('\n');
  platform::append_line(platform::join_path(folder.resolve(), kEventLogFileName), line);
}

void remove_leftover_temp_files(const DataFolder& folder) {
  platform::remove_leftover_replacements(folder.resolve(), kStateFileName);
}

std::optional<AgentState> load_state(const DataFolder& folder) {
  auto text = platform::read_whole_file(platform::join_path(folder.resolve(), kStateFileName));
  if (!text) return std::nullopt;
  // The reader refuses bytes that are not UTF-8.
  auto parsed = parse_agent_state(*text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace tarnwick
