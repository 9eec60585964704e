#include "agent/storage.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "agent/record_read.h"
#include "agent/record_write.h"
#include "platform/files.h"

namespace tarnwick {

namespace {

// One file's writes, one at a time, and the newest snapshot written to it.
struct FileTurn {
  std::mutex mutex;
  std::uint64_t written = 0;
};

FileTurn& turn_of(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<FileTurn>> turns;
  std::lock_guard lock(mutex);
  auto& turn = turns[path];
  if (!turn) turn = std::make_unique<FileTurn>();
  return *turn;
}

}  // namespace

StateSnapshot snapshot_state(const AgentState& state) {
  static std::atomic<std::uint64_t> taken{0};
  return {serialize_state_pretty(state), taken.fetch_add(1) + 1};
}

void write_snapshot(const StateSnapshot& snapshot, const DataFolder& folder) {
  platform::create_folders(folder.resolve());
  const std::string path = platform::join_path(folder.resolve(), kStateFileName);
  FileTurn& turn = turn_of(path);
  std::lock_guard lock(turn.mutex);
  if (snapshot.sequence <= turn.written) return;
  turn.written = snapshot.sequence;
  platform::replace_file_contents(path, snapshot.text);
}

void save_state(const AgentState& state, const DataFolder& folder) {
  write_snapshot(snapshot_state(state), folder);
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
