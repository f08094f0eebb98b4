// The Win32 job lock across processes, under the system's own kernel
// objects.

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser/endpoint.h"
#include "platform/job_lock.h"

namespace tovikwap::platform {
namespace {

// "taken", "busy", or the failure with its reason.
std::string outcome(const Status& attempt) {
  if (attempt.ok()) return "taken";
  return attempt.kind() == Status::Kind::busy ? "busy" : "failed: " + attempt.message();
}

std::wstring beside_this_test(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (std::filesystem::path(self).parent_path() / name).wstring();
}

// Starts lock_holder.exe on LOCK (a name, or --system) and waits until it
// holds it.
class Holder {
 public:
  explicit Holder(const std::string& lock) {
    const std::wstring ready_name = L"tovikwap-lock-ready-" + std::to_wstring(GetCurrentProcessId());
    ready_ = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    const std::wstring holder = beside_this_test(L"lock_holder.exe");
    std::wstring command = L"\"" + holder + L"\" " + std::wstring(lock.begin(), lock.end()) + L" " + ready_name;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(holder.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_)) {
      return;
    }
    HANDLE either[] = {ready_, pi_.hProcess};
    holding_ = WaitForMultipleObjects(2, either, FALSE, 30000) == WAIT_OBJECT_0;
  }
  ~Holder() {
    kill();
    if (pi_.hThread != nullptr) CloseHandle(pi_.hThread);
    if (pi_.hProcess != nullptr) CloseHandle(pi_.hProcess);
    if (ready_ != nullptr) CloseHandle(ready_);
  }
  bool holding() const { return holding_; }
  DWORD pid() const { return pi_.dwProcessId; }
  // Killed while holding the lock: the system must let it go.
  void kill() {
    if (pi_.hProcess == nullptr) return;
    TerminateProcess(pi_.hProcess, 9);
    WaitForSingleObject(pi_.hProcess, 30000);
  }

 private:
  HANDLE ready_ = nullptr;
  PROCESS_INFORMATION pi_{};
  bool holding_ = false;
};

// Waiters see the holder's process and each other by their processes'
// creation; the holder's end, however it ends, frees the lock; taking it
// leaves the line, and letting it go frees it for the next.
TEST(Win32JobLock, HeldByAnotherProcessIsBusyAndFreeOnceItDies) {
  const std::string name = "TovikWap-test-lock";
  Holder holder(name);
  ASSERT_TRUE(holder.holding());
  auto lock = make_job_lock(name);
  EXPECT_EQ(outcome(lock->try_take()), "busy");
  const Waiter me = lock->join();
  EXPECT_EQ(me.pid, GetCurrentProcessId());
  EXPECT_GT(me.started, 0u);
  auto view = lock->look();
  ASSERT_TRUE(view) << view.status().message();
  ASSERT_TRUE(view->holder);
  EXPECT_EQ(view->holder->pid, holder.pid());
  ASSERT_EQ(view->waiting.size(), 1u);
  EXPECT_EQ(view->waiting[0].pid, me.pid);
  EXPECT_EQ(outcome(lock->try_take()), "busy");
  EXPECT_EQ(outcome(make_job_lock("TovikWap-test-other-lock")->try_take()), "taken");
  holder.kill();
  view = lock->look();
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->holder);
  EXPECT_EQ(outcome(lock->try_take()), "taken");
  EXPECT_EQ(outcome(lock->try_take()), "taken");
  lock->progressed();
  view = lock->look();
  ASSERT_TRUE(view && view->holder);
  EXPECT_EQ(view->holder->progress, 1u);
  EXPECT_TRUE(view->waiting.empty());
  lock->release();
  EXPECT_EQ(outcome(make_job_lock(name)->try_take()), "taken");
}

// The name every job used to share: another user who created it first, with
// a DACL that grants nobody anything, must not hold up this user's jobs, and
// this user's jobs still take turns.
TEST(Win32JobLock, TheSystemLockIsNotTheGlobalMutexAnotherUserCanCreateFirst) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE squatter = CreateMutexW(&attributes, TRUE, L"Global\\TovikWap-13373");
  LocalFree(descriptor);
  ASSERT_NE(squatter, nullptr);

  Holder holder("--system");
  ASSERT_TRUE(holder.holding()) << "a job could not take the lock past the squatter";
  const std::string system_name = job_lock_name(browser::kDebugPort);
  EXPECT_EQ(outcome(make_job_lock(system_name)->try_take()), "busy");
  holder.kill();
  EXPECT_EQ(outcome(make_job_lock(system_name)->try_take()), "taken");
  CloseHandle(squatter);
}

}  // namespace
}  // namespace tovikwap::platform
