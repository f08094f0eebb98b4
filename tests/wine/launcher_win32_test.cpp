// The login script run from inside a job that kills its processes when it
// closes, as the Task Scheduler and service hosts run the program: what the
// script starts outlives the job where WMI starts the script outside it, and
// otherwise where the job lets it break away; the script runs either way.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "machine.h"
#include "platform/job_lock.h"
#include "platform/launcher.h"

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
  // Where the script runs as the launcher's child, not started through WMI.
  bool outlives_as_child;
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
    free = lock->try_take().ok();
    if (!free) std::this_thread::sleep_for(100ms);
  }
  // Wine's WMI has no Win32_ProcessStartup: there the script is a child.
  const bool started_outside = make_system_launcher(system_console())->can_start_outside_jobs().ok();
  EXPECT_EQ(!free, started_outside || c.outlives_as_child);

  stop_every(L"lock_holder.exe");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(ready);
  // A process that was just stopped may still hold the folder for a moment;
  // the folder is the system's temporary one, so a leftover does no harm.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Reads a pipe to its end on a thread of its own.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe)
      : thread_([this, pipe] {
          char buffer[4096];
          DWORD got = 0;
          while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text_.append(buffer, got);
        }) {}
  std::string take() {
    thread_.join();
    return text_;
  }

 private:
  std::string text_;
  std::thread thread_;
};

// The relay that runs the login script outside our jobs (started here as a
// child, where the program has WMI start it) passes the script's standard
// output and error back through our named pipes, whole, and the run ends
// only once the script has.
TEST(ScriptRelay, PassesTheScriptsOutputBackAndWaitsForIt) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tovikwap-relay-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path done = folder / "done.txt";
  {
    std::ofstream out(folder / "TovikWapRelayTest.cmd", std::ios::binary);
    out << "@echo off\r\nfor /L %%i in (1,1,300) do echo out line %%i\r\necho err line 1>&2\r\n"
        << "ping -n 2 127.0.0.1 >nul\r\necho done>\"" << done.string() << "\"\r\n";
  }
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  ASSERT_TRUE(CreatePipe(&out_read, &out_write, &inheritable, 0));
  ASSERT_TRUE(CreatePipe(&err_read, &err_write, &inheritable, 0));
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  const std::wstring runner = beside_this_test(L"script_runner.exe").wstring();
  std::wstring command = L"\"" + runner + L"\" --through-relay TovikWapRelayTest.cmd";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(runner.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             folder.wstring().c_str(), &si, &pi));
  CloseHandle(out_write);
  CloseHandle(err_write);
  PipeReader out(out_read);
  PipeReader err(err_read);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  const bool script_done = std::filesystem::exists(done);
  DWORD exit_code = 99;
  GetExitCodeProcess(pi.hProcess, &exit_code);
  const std::string printed = out.take();
  const std::string errors = err.take();
  EXPECT_EQ(exit_code, 0u) << errors;
  EXPECT_TRUE(script_done) << "the run ended before the script did";
  std::string expected;
  for (int i = 1; i <= 300; ++i) expected += "out line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(printed, expected);
  EXPECT_NE(errors.find("err line"), std::string::npos) << errors;
  CloseHandle(out_read);
  CloseHandle(err_read);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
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
