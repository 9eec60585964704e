/*
 * Runs a body on a new Windows thread whose given size is its stack reservation, names that thread
 * with the UTF-16 form of the name, and waits for it to end. The Job on the caller's stack is
 * shared by both threads and stays valid because the caller waits on the thread handle before
 * returning. An exception from the body sets the Job's flag, which becomes Failed.
 */
#include <windows.h>

#include <exception>

#include "platform/named_thread.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {
namespace {

struct Job {
  std::wstring name;
  std::function<void()> body;
  bool failed = false;
};

// Thread names arrived with Windows 10 1607; looked up so that older systems still run.
void name_current_thread(const std::wstring& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // kernel32 is loaded in every process, so its handle is only looked up here and needs no
  // release.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set != nullptr) set(GetCurrentThread(), name.c_str());
}

DWORD WINAPI run_job(LPVOID arg) {
  auto* job = static_cast<Job*>(arg);
  name_current_thread(job->name);
  try {
    job->body();
  } catch (...) {
    job->failed = true;
  }
  return 0;
}

}  // namespace

Result<std::monostate, ThreadFault> run_on_named_thread(const std::string& name,
                                                        std::size_t stack_bytes,
                                                        std::function<void()> body) {
  Job job{widen(name), std::move(body)};
  // The size is the stack's reservation, not merely its first commit.
  HANDLE thread = CreateThread(nullptr, stack_bytes, &run_job, &job,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return ThreadFault::CannotStart;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (job.failed) return ThreadFault::Failed;
  return std::monostate{};
}

}  // namespace tarnwick::platform
