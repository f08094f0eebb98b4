#include "platform/job_lock.h"

#include "platform/win32_util.h"  // windows.h first

#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <tlhelp32.h>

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
// The holder tells waiters how it moves on through a file mapping "holder"
// in its namespace (its process id and a count that grows), which a waiter
// opens for a moment, the namespace with it, while the holder lives. Each
// waiter stands in line with a namespace of its own, NAME-waiting-PID, bound
// and secured as the lock's; a waiter finds the others by trying that name
// for each process of the system, and a place in line is the process's
// creation time.
//
// A system without private namespaces gets a file lock in the user's local
// application data folder, which other users cannot write to, and no line.

namespace tovikwap::platform {
namespace {

constexpr const char* kLockName = "TovikWap-13373";

// Looked up when first needed, so that a system without them takes the file
// lock instead of refusing to start the program.
struct NamespaceFunctions {
  decltype(&CreateBoundaryDescriptorW) create_boundary;
  decltype(&AddSIDToBoundaryDescriptor) add_sid;
  decltype(&AddIntegrityLabelToBoundaryDescriptor) add_integrity_label;
  decltype(&DeleteBoundaryDescriptor) delete_boundary;
  decltype(&CreatePrivateNamespaceW) create_namespace;
  decltype(&OpenPrivateNamespaceW) open_namespace;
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
        !look_up(kernel, "OpenPrivateNamespaceW", f.open_namespace) ||
        !look_up(kernel, "ClosePrivateNamespace", f.close_namespace)) {
      return std::nullopt;
    }
    return f;
  }();
  return found ? &*found : nullptr;
}

// The TOKEN_USER of this process.
Result<std::vector<unsigned char>> token_user() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return windows_error("cannot read the user of this process", GetLastError());
  }
  win32::Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
    return windows_error("cannot read the user of this process", GetLastError());
  }
  return user;
}

// A security descriptor that lets `user` alone open the object: a handle that
// anyone else kept open would keep the lock's name taken after its job ended.
class OwnerOnly {
 public:
  static Result<OwnerOnly> make(PSID user) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(user, &text)) return windows_error("cannot name this user", GetLastError());
    const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(text) + L")";
    LocalFree(text);
    OwnerOnly made;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made.descriptor_,
                                                              nullptr)) {
      return windows_error("cannot make a security descriptor", GetLastError());
    }
    return made;
  }
  OwnerOnly(OwnerOnly&& other) noexcept : descriptor_(std::exchange(other.descriptor_, nullptr)) {}
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  OwnerOnly& operator=(OwnerOnly&&) = delete;
  ~OwnerOnly() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  SECURITY_ATTRIBUTES attributes() const { return {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE}; }

 private:
  OwnerOnly() = default;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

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

// What the holder shows waiters, in a file mapping of its namespace.
struct HolderState {
  volatile LONG64 pid;
  volatile LONG64 progress;
};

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

// Private namespaces bounded by this user's SID and the medium integrity
// label, made and opened with one boundary.
class Namespaces {
 public:
  // nullopt where the system has no private namespaces; a failure where the
  // boundary cannot be made.
  static Result<std::optional<Namespaces>> make(const NamespaceFunctions& f, const std::string& name) {
    auto user = token_user();
    if (!user) return user.status();
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid;
    auto owner_only = OwnerOnly::make(sid);
    if (!owner_only) return owner_only.status();
    BYTE medium[SECURITY_MAX_SID_SIZE];
    DWORD medium_size = sizeof medium;
    if (!CreateWellKnownSid(WinMediumLabelSid, nullptr, medium, &medium_size)) {
      return windows_error("cannot make the medium integrity label", GetLastError());
    }
    auto boundary = std::make_unique<Boundary>(f, f.create_boundary(win32::widen(name).c_str(), 0));
    if (*boundary->handle() == nullptr || !f.add_sid(boundary->handle(), sid) ||
        !f.add_integrity_label(boundary->handle(), medium)) {
      const DWORD code = GetLastError();
      if (not_implemented(code)) return std::optional<Namespaces>();
      return windows_error("cannot bound the lock " + name + " to this user", code);
    }
    return std::optional<Namespaces>(Namespaces(f, std::move(boundary), std::move(*owner_only)));
  }

  // The namespace, made by this process: nullptr and ERROR_ALREADY_EXISTS
  // (GetLastError) while another process has it.
  HANDLE create(const std::wstring& name) {
    SECURITY_ATTRIBUTES attributes = owner_only_.attributes();
    return f_.create_namespace(&attributes, *boundary_->handle(), name.c_str());
  }
  // Another process's namespace, while that process has it.
  HANDLE open(const std::wstring& name) { return f_.open_namespace(*boundary_->handle(), name.c_str()); }
  void close(HANDLE space, bool destroy) { f_.close_namespace(space, destroy ? PRIVATE_NAMESPACE_FLAG_DESTROY : 0); }
  SECURITY_ATTRIBUTES attributes() const { return owner_only_.attributes(); }

  static bool not_implemented(DWORD code) { return code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_NOT_SUPPORTED; }

 private:
  Namespaces(const NamespaceFunctions& f, std::unique_ptr<Boundary> boundary, OwnerOnly owner_only)
      : f_(f), boundary_(std::move(boundary)), owner_only_(std::move(owner_only)) {}

  const NamespaceFunctions& f_;
  std::unique_ptr<Boundary> boundary_;
  OwnerOnly owner_only_;
};

class Win32JobLock final : public JobLock {
 public:
  explicit Win32JobLock(std::string name) : name_(std::move(name)), wide_name_(win32::widen(name_)) {}
  ~Win32JobLock() override {
    release();
    leave_line();
  }
  Win32JobLock(const Win32JobLock&) = delete;
  Win32JobLock& operator=(const Win32JobLock&) = delete;

  Waiter join() override {
    const Waiter me{GetCurrentProcessId(), creation_time(GetCurrentProcess()).value_or(0)};
    if (held() || waiting_ != nullptr) return me;
    // Without its namespace the job waits all the same; it is only not seen
    // in line.
    if (auto* spaces = namespaces(); spaces != nullptr) {
      const HANDLE created = spaces->create(waiting_name(me.pid));
      if (created != nullptr) waiting_ = created;
    }
    return me;
  }

  Result<LockView> look() override {
    if (held()) {
      LockView view;
      view.holder = Holder{GetCurrentProcessId(), progress_};
      view.waiting = waiters();
      return view;
    }
    auto* spaces = namespaces();
    if (spaces == nullptr) {
      if (!namespace_failure_.ok()) return namespace_failure_;
      return look_at_file();
    }
    LockView view;
    view.holder = holder(*spaces);
    view.waiting = waiters();
    return view;
  }

  Result<LockState> try_take() override {
    if (held()) return LockState::taken;
    auto* spaces = namespaces();
    if (spaces == nullptr) {
      if (!namespace_failure_.ok()) return namespace_failure_;
      return take_file();
    }
    const HANDLE created = spaces->create(wide_name_);
    const DWORD code = GetLastError();
    if (created == nullptr) {
      if (code == ERROR_ALREADY_EXISTS) return LockState::busy;
      if (!Namespaces::not_implemented(code)) return windows_error("cannot create the lock " + name_, code);
      spaces_.reset();
      return take_file();
    }
    namespace_ = created;
    leave_line();
    show_holder(*spaces);
    return LockState::taken;
  }

  void progressed() override {
    if (!held()) return;
    ++progress_;
    if (state_ != nullptr) InterlockedExchange64(&state_->progress, static_cast<LONG64>(progress_));
  }

  void release() override {
    if (state_ != nullptr) UnmapViewOfFile(const_cast<HolderState*>(state_));
    state_ = nullptr;
    mapping_.reset();
    if (namespace_ != nullptr) spaces_->close(namespace_, true);
    namespace_ = nullptr;
    file_lock_.reset();
  }

 private:
  bool held() const { return namespace_ != nullptr || file_lock_ != nullptr; }

  std::wstring waiting_name(DWORD pid) const { return wide_name_ + L"-waiting-" + std::to_wstring(pid); }
  std::wstring holder_mapping() const { return wide_name_ + L"\\holder"; }

  // The namespaces of this user, made when first needed; nullptr where the
  // system has none (namespace_failure_ then says whether that is a failure).
  Namespaces* namespaces() {
    if (!looked_up_) {
      looked_up_ = true;
      const NamespaceFunctions* functions = namespace_functions();
      if (functions != nullptr) {
        auto made = Namespaces::make(*functions, name_);
        if (!made) {
          namespace_failure_ = made.status();
        } else if (*made) {
          spaces_.emplace(std::move(**made));
        }
      }
    }
    return spaces_ ? &*spaces_ : nullptr;
  }

  // The mapping that shows waiters who holds the lock and how it moves on.
  void show_holder(Namespaces& spaces) {
    SECURITY_ATTRIBUTES attributes = spaces.attributes();
    mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, sizeof(HolderState),
                                      holder_mapping().c_str()));
    if (!mapping_) return;
    state_ = static_cast<HolderState*>(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, sizeof(HolderState)));
    if (state_ == nullptr) return;
    InterlockedExchange64(&state_->progress, static_cast<LONG64>(progress_));
    InterlockedExchange64(&state_->pid, static_cast<LONG64>(GetCurrentProcessId()));
  }

  // Another process's hold, read for a moment: a handle kept open would keep
  // the holder's namespace from going when the holder ends.
  std::optional<Holder> holder(Namespaces& spaces) {
    const HANDLE space = spaces.open(wide_name_);
    if (space == nullptr) return std::nullopt;
    Holder found;
    win32::Handle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, holder_mapping().c_str()));
    if (mapping) {
      const auto* state =
          static_cast<const HolderState*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, sizeof(HolderState)));
      if (state != nullptr) {
        found.pid = static_cast<std::uint64_t>(state->pid);
        found.progress = static_cast<std::uint64_t>(state->progress);
        UnmapViewOfFile(const_cast<HolderState*>(state));
      }
    }
    spaces.close(space, false);
    return found;
  }

  // Every process of the system whose waiting namespace opens.
  std::vector<Waiter> waiters() {
    std::vector<Waiter> found;
    auto* spaces = namespaces();
    if (spaces == nullptr) return found;
    win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
      const DWORD pid = entry.th32ProcessID;
      if (pid == 0) continue;
      if (pid == GetCurrentProcessId()) {
        if (waiting_ == nullptr) continue;
      } else {
        const HANDLE space = spaces->open(waiting_name(pid));
        if (space == nullptr) continue;
        spaces->close(space, false);
      }
      if (const auto started = creation_time(pid)) found.push_back({pid, *started});
    }
    return found;
  }

  void leave_line() {
    if (waiting_ != nullptr) spaces_->close(waiting_, true);
    waiting_ = nullptr;
  }

  Result<std::string> file_path() {
    if (file_path_.empty()) {
      auto path = lock_file_path(name_);
      if (!path) return Status::failure("cannot open the lock " + name_ + ": " + path.status().message());
      file_path_ = *path;
    }
    return file_path_;
  }

  Result<LockState> take_file() {
    const auto path = file_path();
    if (!path) return path.status();
    auto lock = make_file_lock(*path);
    auto attempt = lock->try_take();
    if (attempt && *attempt == LockState::taken) file_lock_ = std::move(lock);
    return attempt;
  }

  // Busy or free, by a try that lets go at once.
  Result<LockView> look_at_file() {
    const auto path = file_path();
    if (!path) return path.status();
    const auto attempt = make_file_lock(*path)->try_take();
    if (!attempt) return attempt.status();
    LockView view;
    if (*attempt == LockState::busy) view.holder = Holder{};
    return view;
  }

  std::string name_;
  std::wstring wide_name_;
  bool looked_up_ = false;
  std::optional<Namespaces> spaces_;
  Status namespace_failure_;
  HANDLE namespace_ = nullptr;
  HANDLE waiting_ = nullptr;
  win32::Handle mapping_;
  volatile HolderState* state_ = nullptr;
  std::uint64_t progress_ = 0;
  std::string file_path_;
  std::unique_ptr<FileLock> file_lock_;
};

}  // namespace

JobLock& system_job_lock() {
  static Win32JobLock lock(kLockName);
  return lock;
}

std::unique_ptr<JobLock> make_job_lock(const std::string& name) { return std::make_unique<Win32JobLock>(name); }

}  // namespace tovikwap::platform
