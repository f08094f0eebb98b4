// The login script run from inside a job that kills its processes when it
// closes, as the Task Scheduler and service hosts run the program: what the
// script starts outlives the job where the job lets it break away, and the
// script runs either way.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/job_lock.h"

namespace tovikwap::platform {
namespace {

using namespace std::chrono_literals;

std::filesystem::path beside_this_test(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / name;
}

void stop_every(const wchar_t* executable) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, executable) != 0) continue;
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
      TerminateProcess(process, 9);
      WaitForSingleObject(process, 10000);
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
}

// Whether this system reports the limits a job was given (some do not).
bool reports_job_limits() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_BASIC_LIMIT_INFORMATION limits{};
  limits.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  SetInformationJobObject(job, JobObjectBasicLimitInformation, &limits, sizeof limits);
  JOBOBJECT_BASIC_LIMIT_INFORMATION read{};
  QueryInformationJobObject(job, JobObjectBasicLimitInformation, &read, sizeof read, nullptr);
  CloseHandle(job);
  return (read.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0;
}

struct JobCase {
  const char* name;
  DWORD limits;  // beside JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
  bool outlives_the_job;
};

class LauncherInAJob : public ::testing::TestWithParam<JobCase> {};

TEST_P(LauncherInAJob, RunsTheScriptAndWhatItStartsOutlivesTheJobOnlyWhereAllowed) {
  const JobCase& c = GetParam();
  if ((c.limits & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0 && !reports_job_limits()) {
    GTEST_SKIP() << "this system does not report a job's limits to the processes in it";
  }
  const std::string lock_name = std::string("TovikWap-test-job-") + c.name;
  const std::wstring ready_name = L"tovikwap-job-ready-" + std::to_wstring(GetCurrentProcessId());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
  ASSERT_NE(ready, nullptr);

  // The script starts a long-lived process, as the login script starts the
  // browser: lock_holder, whose lock shows whether it still runs.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tovikwap-job-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  const std::string script = "TovikWapJobTest.cmd";
  {
    std::ofstream out(folder / script, std::ios::binary);
    out << "@start \"\" \"" << beside_this_test(L"lock_holder.exe").string() << "\" " << lock_name << " "
        << std::string(ready_name.begin(), ready_name.end()) << "\r\n";
  }

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | c.limits;
  ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  const std::wstring runner = beside_this_test(L"script_runner.exe").wstring();
  std::wstring command = L"\"" + runner + L"\" " + std::wstring(script.begin(), script.end());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(runner.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                             folder.wstring().c_str(), &si, &pi));
  ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  ResumeThread(pi.hThread);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD runner_exit = 99;
  GetExitCodeProcess(pi.hProcess, &runner_exit);
  EXPECT_EQ(runner_exit, 0u) << "the launcher could not start the script";
  EXPECT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0) << "the script did not start its process";

  CloseHandle(job);  // kills what is still in it
  auto lock = make_job_lock(lock_name);
  bool free = false;
  for (auto until = std::chrono::steady_clock::now() + 3s; !free && std::chrono::steady_clock::now() < until;) {
    const auto attempt = lock->try_take();
    free = attempt && *attempt == LockState::taken;
    if (!free) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(!free, c.outlives_the_job);

  stop_every(L"lock_holder.exe");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(ready);
  // A process that was just stopped may still hold the folder for a moment;
  // the folder is the system's temporary one, so a leftover does no harm.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

INSTANTIATE_TEST_SUITE_P(Jobs, LauncherInAJob,
                         ::testing::Values(JobCase{"no_breakaway", 0, false},
                                           JobCase{"breakaway_ok", JOB_OBJECT_LIMIT_BREAKAWAY_OK, true},
                                           JobCase{"silent_breakaway", JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovikwap::platform
