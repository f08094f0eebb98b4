#include "platform/launcher.h"

#include <vector>

#include "platform/wmi_win32.h"  // windows.h first

#include "platform/console.h"
#include "platform/program_search.h"
#include "platform/script_relay_win32.h"

namespace tovikwap::platform {
namespace {

// A folder from a call that fills a buffer and answers the length it needs.
template <typename Call>
std::wstring folder_from(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n + 1);
  }
}

// The folders in the order the documentation of the program promises: the
// program's own, the working directory, the 32-bit and 16-bit system
// folders, the Windows folder, then PATH.
std::vector<std::string> search_folders() {
  std::vector<std::string> folders;
  folders.push_back(win32::narrow(win32::program_folder()));
  folders.push_back(win32::narrow(folder_from([](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); })));
  folders.push_back(win32::narrow(folder_from([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); })));
  const std::wstring windows = folder_from([](wchar_t* b, DWORD n) { return GetWindowsDirectoryW(b, n); });
  if (!windows.empty()) folders.push_back(win32::narrow(windows + L"\\System"));
  folders.push_back(win32::narrow(windows));
  for (std::string& folder : path_folders(path_variable())) folders.push_back(std::move(folder));
  return folders;
}

bool is_file(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(win32::widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Passes on what the pipe holds now to `console`'s `to` without waiting; false
// once all its writers are gone and it is empty.
bool relay_available(HANDLE from, Console& console, Stream to) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(from, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(from, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr)) return false;
    console.pass_on(to, std::string_view(buffer, got));
  }
}

JobView read_own_job() {
  JobView view;
  BOOL in_job = FALSE;
  if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) || !in_job) return view;
  view.in_job = true;
  // With no job handle the call answers for "the job associated with the
  // calling process ... If the job is nested, the immediate job of the
  // calling process" (QueryInformationJobObject).
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr)) {
    return view;
  }
  const DWORD flags = limits.BasicLimitInformation.LimitFlags;
  view.limits_known = true;
  view.kills_on_close = (flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0;
  view.breakaway_ok = (flags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0;
  view.silent_breakaway = (flags & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK) != 0;
  return view;
}

// Runs the script as a child of ours, its output relayed through pipes of
// ours. Where our job lets it, the script leaves the job (CREATE_BREAKAWAY_
// FROM_JOB); under silent breakaway it leaves without the flag.
Status run_as_child(Console& console, const std::wstring& script, const JobView& job) {
  const ShellCommand command = shell_command(script);
  win32::Handle null_device = win32::open_null_device();
  auto out = win32::make_output_pipe();
  auto err = win32::make_output_pipe();
  if (!null_device || !out || !err) return windows_error("cannot create its pipes", GetLastError());
  const DWORD breakaway = job.in_job && job.breakaway_ok ? CREATE_BREAKAWAY_FROM_JOB : 0;
  // Not in a job of ours: the browser the script starts must outlive us.
  auto started = win32::start_process(command.shell.c_str(), command.command_line, null_device.get(),
                                      out->write.get(), err->write.get(), false, breakaway);
  out->write.reset();
  err->write.reset();
  null_device.reset();
  if (!started) {
    return Status::failure("cannot run " + win32::narrow(command.shell) + ": " + started.status().message());
  }
  if (!started->process) return Status();
  bool out_open = true;
  bool err_open = true;
  wait_relaying(started->process.get(), Launcher::kScriptLimit, [&] {
    if (out_open) out_open = relay_available(out->read.get(), console, Stream::out);
    if (err_open) err_open = relay_available(err->read.get(), console, Stream::err);
  });
  return Status();
}

// One WMI property of an instance.
Status put(IWbemClassObject* object, const wchar_t* name, VARIANT& value) {
  const HRESULT hr = object->Put(name, 0, &value, 0);
  VariantClear(&value);
  if (FAILED(hr)) return windows_error("cannot set " + win32::narrow(name), static_cast<DWORD>(hr));
  return {};
}
Status put_text(IWbemClassObject* object, const wchar_t* name, const std::wstring& text) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return put(object, name, value);
}
Status put_number(IWbemClassObject* object, const wchar_t* name, LONG number) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;  // how WMI takes its uint16 and uint32 properties
  value.lVal = number;
  return put(object, name, value);
}

// This process's environment as NAME=value strings, for the relay and the
// script: a process that WMI creates gets the environment of WMI's own host
// process otherwise, not this user's (LOCALAPPDATA, PATH). The entries cmd
// keeps for each drive's folder ("=C:=C:\...") are no variables.
Status put_environment(IWbemClassObject* object) {
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return windows_error("cannot read this process's environment", GetLastError());
  std::vector<std::wstring> entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    if (entry[0] != L'=') entries.emplace_back(entry);
  }
  FreeEnvironmentStringsW(block);
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(entries.size()));
  if (array == nullptr) return Status::failure("cannot make the list of environment variables");
  for (LONG i = 0; i < static_cast<LONG>(entries.size()); ++i) {
    BSTR text = SysAllocStringLen(entries[static_cast<size_t>(i)].data(),
                                  static_cast<UINT>(entries[static_cast<size_t>(i)].size()));
    SafeArrayPutElement(array, &i, text);
    SysFreeString(text);  // SafeArrayPutElement keeps a copy
  }
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_ARRAY | VT_BSTR;
  value.parray = array;
  return put(object, L"EnvironmentVariables", value);
}

// The WMI call that waits longest: Win32_Process.Create, waited for at most
// this long (semisynchronous, IWbemCallResult::GetResultObject).
constexpr long kCreateLimitMs = 60000;

// Starts `command_line` through WMI's Win32_Process.Create, outside every job
// of ours, hidden, in `directory`, with this process's environment; answers
// its process id.
//
// Microsoft documents, for Win32_Process.Create: "Processes created with the
// Win32_Process.Create method are limited by the job object unless the
// CREATE_BREAKAWAY_FROM_JOB flag is specified" (the job object of WMI's
// provider host, which creates the process; the caller's jobs have no part
// in it), and for Win32_ProcessStartup.CreateFlags' CREATE_BREAKAWAY_FROM_JOB:
// "Used for the created process not to be limited by the job object". The
// process gets a console of its own (the host has none): ShowWindow SW_HIDE
// keeps it out of sight.
Result<DWORD> create_outside_jobs(const std::wstring& command_line, const std::wstring& directory) {
  const wmi::Apartment com;
  if (!com.status().ok()) return com.status();
  auto services = wmi::connect();
  if (!services) return services.status();
  IWbemServices* wmi_services = services->get();
  wmi::ComPtr<IWbemClassObject> process_class;
  HRESULT hr = wmi_services->GetObject(wmi::Bstr(L"Win32_Process").get(), 0, nullptr, process_class.out(), nullptr);
  if (FAILED(hr)) return windows_error("WMI has no Win32_Process", static_cast<DWORD>(hr));
  wmi::ComPtr<IWbemClassObject> signature;
  hr = process_class->GetMethod(L"Create", 0, signature.out(), nullptr);
  if (FAILED(hr) || !signature) return windows_error("WMI has no Win32_Process.Create", static_cast<DWORD>(hr));
  wmi::ComPtr<IWbemClassObject> in;
  hr = signature->SpawnInstance(0, in.out());
  if (FAILED(hr)) return windows_error("cannot make Create's parameters", static_cast<DWORD>(hr));
  wmi::ComPtr<IWbemClassObject> startup_class;
  hr = wmi_services->GetObject(wmi::Bstr(L"Win32_ProcessStartup").get(), 0, nullptr, startup_class.out(), nullptr);
  if (FAILED(hr)) return windows_error("WMI has no Win32_ProcessStartup", static_cast<DWORD>(hr));
  wmi::ComPtr<IWbemClassObject> startup;
  hr = startup_class->SpawnInstance(0, startup.out());
  if (FAILED(hr)) return windows_error("cannot make a Win32_ProcessStartup", static_cast<DWORD>(hr));
  for (const Status& set :
       {put_text(in.get(), L"CommandLine", command_line), put_text(in.get(), L"CurrentDirectory", directory),
        put_number(startup.get(), L"ShowWindow", SW_HIDE),
        // CREATE_UNICODE_ENVIRONMENT: "The environment settings listed in
        // the EnvironmentVariables property use Unicode characters".
        put_number(startup.get(), L"CreateFlags", CREATE_BREAKAWAY_FROM_JOB | CREATE_UNICODE_ENVIRONMENT),
        put_environment(startup.get())}) {
    if (!set.ok()) return set;
  }
  VARIANT startup_value;
  VariantInit(&startup_value);
  startup_value.vt = VT_UNKNOWN;
  startup_value.punkVal = startup.get();
  startup_value.punkVal->AddRef();
  if (const Status set = put(in.get(), L"ProcessStartupInformation", startup_value); !set.ok()) return set;

  wmi::ComPtr<IWbemCallResult> call;
  hr = wmi_services->ExecMethod(wmi::Bstr(L"Win32_Process").get(), wmi::Bstr(L"Create").get(),
                                WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, in.get(), nullptr, call.out());
  if (FAILED(hr) || !call) return windows_error("WMI refused Win32_Process.Create", static_cast<DWORD>(hr));
  wmi::impersonate(call.get());
  wmi::ComPtr<IWbemClassObject> out;
  hr = call->GetResultObject(kCreateLimitMs, out.out());
  if (hr == WBEM_S_TIMEDOUT) return Status::failure("WMI's Win32_Process.Create did not answer within a minute");
  if (FAILED(hr) || !out) return windows_error("WMI's Win32_Process.Create failed", static_cast<DWORD>(hr));
  VARIANT value;
  VariantInit(&value);
  LONG returned = -1;
  if (SUCCEEDED(out->Get(L"ReturnValue", 0, &value, nullptr, nullptr)) && value.vt == VT_I4) returned = value.lVal;
  VariantClear(&value);
  if (returned != 0) {
    // Its documented return values.
    const char* why = returned == 2    ? "access denied"
                      : returned == 3  ? "insufficient privilege"
                      : returned == 9  ? "path not found"
                      : returned == 21 ? "invalid parameter"
                                       : "unknown failure";
    return Status::failure("WMI's Win32_Process.Create answered " + std::to_string(returned) + " (" + why + ")");
  }
  DWORD pid = 0;
  if (SUCCEEDED(out->Get(L"ProcessId", 0, &value, nullptr, nullptr)) && value.vt == VT_I4) {
    pid = static_cast<DWORD>(value.lVal);
  }
  VariantClear(&value);
  return pid;
}


std::wstring working_directory() {
  return folder_from([](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); });
}

class Win32Launcher final : public Launcher {
 public:
  explicit Win32Launcher(Console& console) : console_(console) {}

  Result<std::string> find(const std::string& script_name) override {
    if (auto script = find_in_folders(search_folders(), script_name, is_file)) return std::move(*script);
    return Status::failure("not found in the program's folder, the working directory, the system folders or PATH");
  }

  JobView own_job() override { return read_own_job(); }

  // Whether WMI would take Win32_Process.Create with a Win32_ProcessStartup,
  // asked without starting anything.
  Status can_start_outside_jobs() override {
    const wmi::Apartment com;
    if (!com.status().ok()) return com.status();
    auto services = wmi::connect();
    if (!services) return services.status();
    for (const wchar_t* name : {L"Win32_Process", L"Win32_ProcessStartup"}) {
      wmi::ComPtr<IWbemClassObject> found;
      const HRESULT hr = (*services)->GetObject(wmi::Bstr(name).get(), 0, nullptr, found.out(), nullptr);
      if (FAILED(hr)) return windows_error("WMI has no " + win32::narrow(name), static_cast<DWORD>(hr));
    }
    return {};
  }

  // A program that runs in no job object starts the script as its child;
  // one in a job starts it outside (WMI), and, where WMI cannot, as its
  // child, breaking away where the job lets it. Only a child kept in a job
  // that ends its processes when it closes takes the browser with it.
  Result<ScriptRun> run_and_wait(const std::string& script_name) override {
    const auto found = find(script_name);
    if (!found) return found.status();
    const std::wstring script = win32::widen(*found);
    const JobView job = read_own_job();
    if (!job.in_job) {
      if (const Status ran = run_as_child(console_, script, job); !ran.ok()) return ran;
      return ScriptRun{};
    }
    const Status outside =
        run_through_relay(console_, script, win32::executable_path(), [](const std::wstring& command_line) {
          return create_outside_jobs(command_line, working_directory());
        });
    if (outside.ok()) return ScriptRun{};
    if (const Status ran = run_as_child(console_, script, job); !ran.ok()) return ran;
    ScriptRun run;
    if (!job.limits_known || (job.kills_on_close && !job.breakaway_ok && !job.silent_breakaway)) {
      run.kept_in_job = "WMI could not start it outside (" + outside.message() + ")";
    }
    return run;
  }

  Status relay_script(const std::string& script, const std::string& out_pipe, const std::string& err_pipe) override {
    return serve_as_relay(script, out_pipe, err_pipe);
  }

 private:
  Console& console_;
};

}  // namespace

std::unique_ptr<Launcher> make_system_launcher(Console& console) { return std::make_unique<Win32Launcher>(console); }

}  // namespace tovikwap::platform
