// The Win32 job lock across processes and the local-port checks, under the
// system's own kernel objects and sockets.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/job_lock.h"
#include "platform/local_ports.h"

namespace tovikwap::platform {
namespace {

using namespace std::chrono_literals;

// "taken", "busy", or the failure with its reason.
std::string outcome(const Result<LockState>& attempt) {
  if (!attempt) return "failed: " + attempt.status().message();
  return *attempt == LockState::taken ? "taken" : "busy";
}

std::wstring beside_this_test(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (std::filesystem::path(self).parent_path() / name).wstring();
}

std::string unique_name(const char* what) {
  return std::string("Global\\TovikWap-test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

TEST(Win32JobLock, HeldByAnotherProcessIsBusyAndFreeOnceItDies) {
  const std::string name = unique_name("lock");
  const std::wstring ready_name = L"tovikwap-lock-ready-" + std::to_wstring(GetCurrentProcessId());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
  ASSERT_NE(ready, nullptr);
  const std::wstring holder = beside_this_test(L"lock_holder.exe");
  std::wstring command = L"\"" + holder + L"\" " + std::wstring(name.begin(), name.end()) + L" " + ready_name;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(holder.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);

  auto lock = make_job_lock(name);
  EXPECT_EQ(outcome(lock->try_take()), "busy");
  EXPECT_EQ(outcome(lock->try_take()), "busy");
  // Killed while holding it: the mutex is abandoned, which counts as taken.
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, 30000);
  EXPECT_EQ(outcome(lock->try_take()), "taken");
  EXPECT_EQ(outcome(lock->try_take()), "taken");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(ready);
}

// As another user's mutex looks to us: a DACL that grants us nothing.
TEST(Win32JobLock, AMutexWeMayNotUseIsAnErrorNotAWait) {
  const std::string name = unique_name("denied");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const std::wstring wide(name.begin(), name.end());
  HANDLE theirs = CreateMutexW(&attributes, FALSE, wide.c_str());
  ASSERT_NE(theirs, nullptr);
  LocalFree(descriptor);
  HANDLE probe = OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str());
  if (probe != nullptr) {
    CloseHandle(probe);
    CloseHandle(theirs);
    GTEST_SKIP() << "this system grants access despite a DACL that denies it (Wine does)";
  }
  const auto attempt = make_job_lock(name)->try_take();
  EXPECT_FALSE(attempt.ok());
  EXPECT_NE(attempt.status().message().find("(error 5)"), std::string::npos) << attempt.status().message();
  CloseHandle(theirs);
}

class Listener {
 public:
  explicit Listener(std::string reply = {}) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(socket_, 4), 0);
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (!reply.empty()) {
      server_ = std::thread([this, reply] {
        const SOCKET client = accept(socket_, nullptr, nullptr);
        char request[512];
        recv(client, request, sizeof request, 0);
        send(client, reply.data(), static_cast<int>(reply.size()), 0);
        closesocket(client);
      });
    }
  }
  ~Listener() {
    if (server_.joinable()) server_.join();
    closesocket(socket_);
  }
  std::uint16_t port() const { return port_; }

 private:
  SOCKET socket_;
  std::uint16_t port_ = 0;
  std::thread server_;
};

TEST(Win32LocalPorts, TellsAnAnsweringASilentAndAClosedPortApart) {
  LocalPorts& ports = system_local_ports();
  std::uint16_t closed_port;
  {
    Listener gone;
    closed_port = gone.port();
  }
  Listener answering("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  Listener silent;
  EXPECT_EQ(ports.http_get(answering.port(), "/json/version", 3s), PortAnswer::answers);
  EXPECT_EQ(ports.http_get(closed_port, "/json/version", 3s), PortAnswer::closed);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ports.http_get(silent.port(), "/json/version", 300ms), PortAnswer::silent);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(Win32LocalPorts, OwnListenerIsNeverAnotherUsers) {
  LocalPorts& ports = system_local_ports();
  Listener ours;
  const PortOwner owner = ports.listener_owner(ours.port());
  // Wine names no owning process (pid 0): unknown there; never another user's.
  EXPECT_NE(owner, PortOwner::other_user);
  RecordProperty("owner", owner == PortOwner::this_user ? "this_user" : "unknown");
}

}  // namespace
}  // namespace tovikwap::platform
