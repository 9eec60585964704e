#pragma once

// Harmless processes of the test's own to be ended: copies of the build's test_victim under
// names that nothing else on the machine carries ("tarnwick-victim-<random>..."), so that a rule
// naming them can match nothing else. Whatever is still running at the end is ended here, and
// only these.
#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

inline std::string random_victim_name(const std::string& tag = "") {
  std::random_device device;
  std::ostringstream out;
  out << "tarnwick-victim-" << std::hex << device() << device() << tag;
  return out.str();
}

// The ids of the running processes with exactly this image name.
inline std::vector<DWORD> pids_named(const std::wstring& image) {
  std::vector<DWORD> pids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return pids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (image == entry.szExeFile) pids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return pids;
}

// How a chain starts: at once, its members waiting; at once, with the first member leaving
// as soon as it has started the second; or only on start().
enum class Launch { wait, leave, deferred };

// A chain of victims in a folder of its own: the first starts the second, which starts the
// third, and so on; the last one waits. `names` are the image names, extension included.
class VictimChain {
 public:
  VictimChain(const std::filesystem::path& program, const std::vector<std::wstring>& names,
              Launch launch = Launch::wait)
      : leave_(launch == Launch::leave) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::filesystem::path(temp) / random_victim_name("-dir");
    std::filesystem::create_directories(folder_);
    for (const auto& name : names) paths_.push_back(folder_ / name);
    std::filesystem::copy_file(program, paths_.front());
    if (launch != Launch::deferred) start();
  }
  ~VictimChain() {
    for (HANDLE h : handles_) end_and_close(h);
    for (const auto& path : paths_) {
      for (DWORD pid : pids_named(path.filename().wstring())) {
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) end_and_close(h);
      }
    }
    stop();
    std::error_code ec;
    for (int i = 0;
         i < 50 && std::filesystem::remove_all(folder_, ec) == static_cast<std::uintmax_t>(-1);
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  VictimChain(const VictimChain&) = delete;
  VictimChain& operator=(const VictimChain&) = delete;

  // Starts the first member (again, after stop()); false when it cannot be started.
  bool start() {
    std::wstring command_line = L"\"" + paths_.front().wstring() + L"\" ";
    if (leave_) command_line += L"--leave ";
    for (std::size_t i = 1; i < paths_.size(); ++i) {
      command_line += L"\"" + paths_[i].wstring() + L"\" ";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(paths_.front().c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &info)) {
      return false;
    }
    CloseHandle(info.hThread);
    root_ = info.hProcess;
    root_pid_ = info.dwProcessId;
    return true;
  }
  // Ends the first member and lets go of it, so that its id is free for other processes.
  void stop() {
    if (root_ != nullptr) end_and_close(root_);
    root_ = nullptr;
  }

  bool started() const { return root_ != nullptr; }
  DWORD root_pid() const { return root_pid_; }
  // True once the first member has ended.
  bool wait_root_gone(std::chrono::milliseconds limit) const {
    return root_ != nullptr &&
           WaitForSingleObject(root_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }

  // Waits until every member runs and takes a handle of each, the first one's included, so
  // that their ids stay theirs while the test looks at them. False after the time limit.
  bool wait_until_all_run(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::size_t i = 1; i < paths_.size();) {
      auto pids = pids_named(paths_[i].filename().wstring());
      if (!pids.empty()) {
        if (HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pids.front())) {
          handles_.push_back(h);
          pids_.push_back(pids.front());
          ++i;
          continue;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return root_ != nullptr;
  }
  // The members after the first, in chain order (after wait_until_all_run).
  const std::vector<DWORD>& descendant_pids() const { return pids_; }

  // True once every member, the first one included, has ended.
  bool wait_until_all_gone(std::chrono::milliseconds limit) const {
    std::vector<HANDLE> all = handles_;
    if (root_ != nullptr) all.push_back(root_);
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (HANDLE h : all) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) left = std::chrono::milliseconds(0);
      if (WaitForSingleObject(h, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) return false;
    }
    return true;
  }
  // True when no member has ended.
  bool all_running() const {
    if (WaitForSingleObject(root_, 0) != WAIT_TIMEOUT) return false;
    return descendants_running();
  }
  // True when no member after the first has ended.
  bool descendants_running() const {
    for (HANDLE h : handles_) {
      if (WaitForSingleObject(h, 0) != WAIT_TIMEOUT) return false;
    }
    return true;
  }

 private:
  static void end_and_close(HANDLE h) {
    if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) {
      TerminateProcess(h, 1);
      WaitForSingleObject(h, 5000);
    }
    CloseHandle(h);
  }

  bool leave_ = false;
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> paths_;
  HANDLE root_ = nullptr;
  DWORD root_pid_ = 0;
  std::vector<HANDLE> handles_;
  std::vector<DWORD> pids_;
};

}  // namespace tarnwick::testing
