#include "platform/job_lock.h"

#include "platform/win32_util.h"  // windows.h first

#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform/file_lock.h"

// The lock is this user's, in every session of the machine, under a name that
// no other user can take first (anyone can create a name in the global
// namespace, with a DACL that then shuts every job out).
//
// It is a private namespace bounded by this user's SID and the medium
// integrity label: only a process of this user at medium integrity or above
// can create it. The namespace itself is the lock: creating it takes the lock,
// ERROR_ALREADY_EXISTS means another job of this user holds it, and the
// system closes it when its creator ends, however it ends. No mutex inside
// it: once the creator's handle is closed the namespace can no longer be
// opened, so a later job would create a second namespace and mutex while an
// earlier job still held the first.
//
// A job of another user takes its own lock at once and goes on to the check
// of the browser, which refuses a browser that belongs to another user.
//
// A system without private namespaces gets a file lock in the user's local
// application data folder, which other users cannot write to.
//
// The line is kept in that folder too, in NAME-line\: each waiter has a file
// waiting-PID there, and the holder a file holder with its process id and a
// count that grows as it moves on. Each is opened with
// FILE_FLAG_DELETE_ON_CLOSE, so the system deletes it when its process ends,
// however it ends; a place in line is the process's creation time. The line
// only orders the jobs: the lock alone lets one in.

namespace tovikwap::platform {
namespace {

// Looked up when first needed, so that a system without them takes the file
// lock instead of refusing to start the program.
struct NamespaceFunctions {
  decltype(&CreateBoundaryDescriptorW) create_boundary;
  decltype(&AddSIDToBoundaryDescriptor) add_sid;
  decltype(&AddIntegrityLabelToBoundaryDescriptor) add_integrity_label;
  decltype(&DeleteBoundaryDescriptor) delete_boundary;
  decltype(&CreatePrivateNamespaceW) create_namespace;
  decltype(&ClosePrivateNamespace) close_namespace;
};

template <typename Function>
bool look_up(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

const NamespaceFunctions* namespace_functions() {
  static const std::optional<NamespaceFunctions> found = []() -> std::optional<NamespaceFunctions> {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    NamespaceFunctions f{};
    if (kernel == nullptr || !look_up(kernel, "CreateBoundaryDescriptorW", f.create_boundary) ||
        !look_up(kernel, "AddSIDToBoundaryDescriptor", f.add_sid) ||
        !look_up(kernel, "AddIntegrityLabelToBoundaryDescriptor", f.add_integrity_label) ||
        !look_up(kernel, "DeleteBoundaryDescriptor", f.delete_boundary) ||
        !look_up(kernel, "CreatePrivateNamespaceW", f.create_namespace) ||
        !look_up(kernel, "ClosePrivateNamespace", f.close_namespace)) {
      return std::nullopt;
    }
    return f;
  }();
  return found ? &*found : nullptr;
}

class Boundary {
 public:
  Boundary(const NamespaceFunctions& f, HANDLE handle) : f_(f), handle_(handle) {}
  Boundary(const Boundary&) = delete;
  Boundary& operator=(const Boundary&) = delete;
  ~Boundary() {
    if (handle_ != nullptr) f_.delete_boundary(handle_);
  }
  HANDLE* handle() { return &handle_; }

 private:
  const NamespaceFunctions& f_;
  HANDLE handle_;
};

// <local application data>\TovikWap\NAME.lock
Result<std::string> lock_file_path(const std::string& name) {
  wchar_t* known = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known);
  const std::wstring local = SUCCEEDED(result) && known != nullptr ? known : L"";
  CoTaskMemFree(known);
  if (local.empty()) {
    return Status::failure("Windows names no local application data folder for this user (" +
                           win32::error_text(static_cast<DWORD>(result)) + ")");
  }
  const std::wstring folder = local + L"\\TovikWap";
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return windows_error("cannot create " + win32::narrow(folder), code);
  }
  return win32::narrow(folder + L"\\" + win32::widen(name) + L".lock");
}

// When a process was created, in 100-nanosecond units since 1601; nullopt
// when the process is gone or cannot be asked.
std::optional<std::uint64_t> creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::optional<std::uint64_t> creation_time(DWORD pid) {
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  return creation_time(process.get());
}

// A file of the line, there for as long as the handle (and so the process)
// lives; others may read it, and nobody but the system deletes it.
win32::Handle line_file(const std::wstring& path) {
  return win32::Handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                   nullptr));
}

// What the holder's file says: its process id and how far it has come.
struct HolderRecord {
  std::uint64_t pid;
  std::uint64_t progress;
};

class Win32JobLock final : public JobLock {
 public:
  explicit Win32JobLock(std::string name) : name_(std::move(name)) {}
  ~Win32JobLock() override { release(); }
  Win32JobLock(const Win32JobLock&) = delete;
  Win32JobLock& operator=(const Win32JobLock&) = delete;

  Waiter join() override {
    Waiter me{GetCurrentProcessId(), creation_time(GetCurrentProcess()).value_or(0)};
    if (me.started != 0) {
      FILETIME now{};
      GetSystemTimeAsFileTime(&now);
      const std::uint64_t now_100ns = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
      if (now_100ns > me.started) me.joined_after = std::chrono::milliseconds((now_100ns - me.started) / 10000);
    }
    // Without its file the job waits all the same; it is only not seen in
    // line.
    if (!held() && !waiting_) {
      if (const auto folder = line_folder()) waiting_ = line_file(*folder + L"\\waiting-" + std::to_wstring(me.pid));
    }
    return me;
  }

  Result<LockView> look() override {
    const auto folder = line_folder();
    if (!folder) return Status::failure("cannot keep the line of jobs " + name_ + ": " + folder.status().message());
    LockView view;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((*folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return view;
    do {
      const std::wstring file = found.cFileName;
      if (file == L"holder") {
        view.holder = read_holder(*folder + L"\\holder");
      } else if (file.rfind(L"waiting-", 0) == 0) {
        const auto pid = number_in(file.substr(8));
        const auto started = pid ? creation_time(*pid) : std::nullopt;
        if (started) view.waiting.push_back({*pid, *started});
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return view;
  }

  Status try_take() override {
    if (held()) return {};
    Status attempt = use_file_ ? take_file() : take_namespace();
    if (attempt.ok()) {
      waiting_.reset();
      tell_progress();
    }
    return attempt;
  }

  void progressed() override {
    if (!held()) return;
    ++progress_;
    tell_progress();
  }

  void release() override {
    holder_.reset();
    if (namespace_ != nullptr) namespace_functions()->close_namespace(namespace_, PRIVATE_NAMESPACE_FLAG_DESTROY);
    namespace_ = nullptr;
    file_lock_.reset();
  }

 private:
  bool held() const { return namespace_ != nullptr || file_lock_ != nullptr; }

  static std::optional<DWORD> number_in(const std::wstring& digits) {
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const wchar_t c : digits) {
      if (c < L'0' || c > L'9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    if (value > MAXDWORD) return std::nullopt;
    return static_cast<DWORD>(value);
  }

  // A holder whose file cannot be read (it is being made or going) is
  // still the holder, one that has not told yet.
  static Holder read_holder(const std::wstring& path) {
    win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    HolderRecord record{};
    DWORD got = 0;
    if (!file || !ReadFile(file.get(), &record, sizeof record, &got, nullptr) || got != sizeof record) return {};
    return {record.pid, record.progress};
  }

  // The holder's file, made at the first telling and written over after.
  void tell_progress() {
    if (!holder_) {
      const auto folder = line_folder();
      if (!folder) return;
      holder_ = line_file(*folder + L"\\holder");
      if (!holder_) return;
    }
    const HolderRecord record{GetCurrentProcessId(), progress_};
    OVERLAPPED at_start{};
    DWORD written = 0;
    WriteFile(holder_.get(), &record, sizeof record, &written, &at_start);
  }

  // <local application data>\TovikWap\NAME-line, made when missing.
  Result<std::wstring> line_folder() {
    if (line_folder_.empty()) {
      const auto lock_file = lock_file_path(name_);
      if (!lock_file) return lock_file.status();
      std::wstring folder = win32::widen(*lock_file);
      folder = folder.substr(0, folder.size() - 5) + L"-line";  // without ".lock"
      if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return windows_error("cannot create " + win32::narrow(folder), GetLastError());
      }
      line_folder_ = folder;
    }
    return line_folder_;
  }

  Status take_namespace() {
    const NamespaceFunctions* functions = namespace_functions();
    if (functions == nullptr) {
      use_file_ = true;
      return take_file();
    }
    auto made = create_namespace(*functions);
    if (!made) return made.status();
    if (*made) return {};
    use_file_ = true;
    return take_file();
  }

  // Whether the namespace was made: false where the system has no private
  // namespaces, a Kind::busy failure when another job has it.
  Result<bool> create_namespace(const NamespaceFunctions& f) {
    const std::wstring name = win32::widen(name_);
    auto user = win32::token_user();
    if (!user) return user.status();
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid;
    auto owner_only = win32::OwnerOnly::make(sid);
    if (!owner_only) return owner_only.status();
    BYTE medium[SECURITY_MAX_SID_SIZE];
    DWORD medium_size = sizeof medium;
    if (!CreateWellKnownSid(WinMediumLabelSid, nullptr, medium, &medium_size)) {
      return windows_error("cannot make the medium integrity label", GetLastError());
    }

    Boundary boundary(f, f.create_boundary(name.c_str(), 0));
    if (*boundary.handle() == nullptr || !f.add_sid(boundary.handle(), sid) ||
        !f.add_integrity_label(boundary.handle(), medium)) {
      const DWORD code = GetLastError();
      return failure_or_none(code, "cannot bound the lock " + name_ + " to this user");
    }
    SECURITY_ATTRIBUTES attributes = owner_only->attributes();
    const HANDLE created = f.create_namespace(&attributes, *boundary.handle(), name.c_str());
    const DWORD code = GetLastError();
    if (created != nullptr) {
      namespace_ = created;
      return true;
    }
    if (code == ERROR_ALREADY_EXISTS) return Status::failure("another job has the lock " + name_, Status::Kind::busy);
    return failure_or_none(code, "cannot create the lock " + name_);
  }

  // After a namespace function failed with `code`: false where the system
  // does not implement them, else the failure.
  static Result<bool> failure_or_none(DWORD code, const std::string& context) {
    if (code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_NOT_SUPPORTED) return false;
    return windows_error(context, code);
  }

  Status take_file() {
    if (file_path_.empty()) {
      auto path = lock_file_path(name_);
      if (!path) return Status::failure("cannot open the lock " + name_ + ": " + path.status().message());
      file_path_ = *path;
    }
    auto lock = make_file_lock(file_path_);
    Status attempt = lock->try_take();
    if (attempt.ok()) file_lock_ = std::move(lock);
    return attempt;
  }

  std::string name_;
  HANDLE namespace_ = nullptr;
  bool use_file_ = false;
  std::string file_path_;
  std::unique_ptr<FileLock> file_lock_;
  std::wstring line_folder_;
  win32::Handle waiting_;
  win32::Handle holder_;
  std::uint64_t progress_ = 0;
};

}  // namespace

std::string job_lock_name(std::uint16_t port) {
  std::string name = "TovikWap-";
  name += std::to_string(port);
  return name;
}

std::unique_ptr<JobLock> make_job_lock(const std::string& name) { return std::make_unique<Win32JobLock>(name); }

}  // namespace tovikwap::platform
