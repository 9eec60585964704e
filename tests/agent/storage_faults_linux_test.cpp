// The data files under a file-size limit, a full disk and things that are not files, each in
// a child process where the fault must not reach the test program itself.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "agent/agent_state.h"
#include "agent/record_write.h"
#include "agent/startup.h"
#include "agent/storage.h"
#include "platform/files.h"
#include "support/scratch_folder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr TimeMs kNow = 1765800000000;

std::string temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "tarnwick-faults-XXXXXX").string();
  return std::string(::mkdtemp(pattern.data()));
}

DistractionEvent event_named(std::string raw_value) {
  return {"event-1-42", "session-1", "app", "Chat", std::move(raw_value), 42, "closed", "1"};
}

AgentState state_with_events(std::size_t count) {
  AgentState state;
  for (std::size_t i = 0; i < count; ++i) state.events.push_back(event_named("chat.exe"));
  return state;
}

// Runs `body` in a forked child and gives its exit code (-1 when a signal ended it).
template <class Body>
int in_child(Body body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StorageFaults, SaveBeyondTheFileSizeLimitFailsAndTheProcessLives) {
  const std::string root = temp_folder();
  const DataFolder folder{root};
  int code = in_child([&] {
    prepare_agent_process();
    const AgentState before = state_with_events(1);
    save_state(before, folder);
    rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    save_state(state_with_events(200), folder);  // far past 4 KiB
    auto text = platform::read_whole_file(root + "/" + kStateFileName);
    if (text != serialize_state_pretty(before)) return 1;
    // Nothing of the failed save stays behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root)) ++entries;
    return entries == 1 ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "-1: the process was ended by the limit's signal";
  fs::remove_all(root);
}

TEST(StorageFaults, StartUpRaisesTheOpenFileLimitToTheHardLimit) {
  int code = in_child([] {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max <= 64) return 0;  // nothing to raise
    files.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &files);
    prepare_agent_process();
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    return after.rlim_cur == files.rlim_max ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST(StorageFaults, FullDiskTearsALineThatTheNextEventLeavesAlone) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the full disk is a small tmpfs in a private mount namespace";
  }
  const std::string root = temp_folder();
  const DistractionEvent big = event_named(std::string(300, 'b'));
  const DistractionEvent next = event_named("next.exe");
  const std::string full_text_file = root + "/log-copy";
  int code = in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    const std::string disk = root + "/disk";
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
    const DataFolder folder{disk};
    const std::string log = disk + "/" + kEventLogFileName;
    // 4000 bytes of whole lines, then a filler that takes every free page.
    const std::string line = std::string(199, 'x') + "\n";
    for (int i = 0; i < 20; ++i) testing::append_to_file(log, line);
    int filler = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
    append_event(big, folder);  // only what fits in the log's last page goes out
    ::unlink((disk + "/filler").c_str());
    append_event(next, folder);
    auto text = platform::read_whole_file(log);
    if (!text) return 1;
    // Kept outside the private mount for the parent to look at.
    return platform::replace_file_contents(full_text_file, *text) ? 0 : 2;
  });
  if (code == 77) {
    fs::remove_all(root);
    GTEST_SKIP() << "no private mount namespace or tmpfs here";
  }
  ASSERT_EQ(code, 0);
  const std::string text = *platform::read_whole_file(full_text_file);
  const std::string big_line = serialize_event(big);
  const std::string torn = text.substr(4000, text.size() - 4000);
  // The torn line stands alone, cut short, and the next event is a whole line of its own.
  ASSERT_TRUE(torn.ends_with("\n" + serialize_event(next) + "\n")) << torn;
  const std::string cut = torn.substr(0, torn.size() - serialize_event(next).size() - 2);
  EXPECT_LT(cut.size(), big_line.size());
  EXPECT_TRUE(big_line.starts_with(cut)) << cut;
  fs::remove_all(root);
}

TEST(StorageFaults, StateFileThatIsNoRegularFileIsUnreadableWithoutWaiting) {
  const std::string root = temp_folder();
  const DataFolder folder{root};
  const std::string path = root + "/" + kStateFileName;
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
      {"folder", [](const std::string& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(path);
    c.make(path);
    auto restored = std::make_shared<std::promise<AgentState>>();
    auto result = restored->get_future();
    std::thread([restored, folder] { restored->set_value(restore_state(folder, kNow)); }).detach();
    if (result.wait_for(3s) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": start-up is still waiting on it";
      // Let a reader blocked on the pipe go: a writer that comes and leaves ends its read.
      int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      result.wait_for(3s);
      continue;
    }
    EXPECT_EQ(result.get(), default_state()) << c.name;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarnwick
