// What replace_file_contents promises about the disk, seen through the system calls it makes:
// this program's own fsync and rename stand in front of the system's and note each call.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/scratch_folder.h"

namespace {

struct Call {
  std::string name;    // "fsync" or "rename"
  std::string path;    // what was synced, or renamed from
  std::string target;  // renamed to
  std::string synced;  // a synced file's contents at that moment
  bool folder = false;
};

std::atomic<bool> noting{false};
std::mutex calls_mutex;
std::vector<Call> calls;

std::string path_of(int fd) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return error ? std::string() : path.string();
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  if (noting.load()) {
    Call call{"fsync", path_of(fd), "", "", false};
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      call.folder = true;
    } else if (auto text = tarnwick::platform::read_whole_file(call.path)) {
      call.synced = *text;
    }
    std::lock_guard lock(calls_mutex);
    calls.push_back(std::move(call));
  }
  static auto next = real<int (*)(int)>("fsync");
  return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
  if (noting.load()) {
    std::lock_guard lock(calls_mutex);
    calls.push_back({"rename", from, to, "", false});
  }
  static auto next = real<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

namespace tarnwick {
namespace {

TEST(DurableReplace, TheTextIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
  testing::ScratchFolder folder;
  const std::string target = platform::join_path(folder.path(), "agent-state.json");
  ASSERT_TRUE(platform::replace_file_contents(target, "old"));
  const std::string text(100000, 'x');
  noting.store(true);
  ASSERT_TRUE(platform::replace_file_contents(target, text));
  noting.store(false);

  std::lock_guard lock(calls_mutex);
  ASSERT_EQ(calls.size(), 3u);
  // The whole text is in the temporary file when it is synced, and that file is what is
  // renamed over the target; the target's folder is synced after the rename.
  EXPECT_EQ(calls[0].name, "fsync");
  EXPECT_FALSE(calls[0].folder);
  EXPECT_EQ(calls[0].synced, text);
  EXPECT_NE(calls[0].path, target);
  EXPECT_EQ(calls[1].name, "rename");
  auto same = [](const std::string& a, const std::string& b) {
    return std::filesystem::weakly_canonical(a) == std::filesystem::weakly_canonical(b);
  };
  EXPECT_TRUE(same(calls[1].path, calls[0].path)) << calls[1].path << " " << calls[0].path;
  EXPECT_EQ(calls[1].target, target);
  EXPECT_EQ(calls[2].name, "fsync");
  EXPECT_TRUE(calls[2].folder);
  EXPECT_TRUE(same(calls[2].path, folder.path())) << calls[2].path;
  EXPECT_EQ(platform::read_whole_file(target), text);
}

}  // namespace
}  // namespace tarnwick
