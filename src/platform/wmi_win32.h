#pragma once

// WMI through COM, for the Win32 implementations (the *_win32.cpp files
// only): the process listing asks it, the launcher starts processes with it.

#include "platform/win32_util.h"  // windows.h first

#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <string>
#include <utility>

namespace tovikwap::platform::wmi {

// A COM interface pointer, released when it goes away.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      if (p_ != nullptr) p_->Release();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  T** out() { return &p_; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A BSTR, freed when it goes away.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s_); }
  BSTR get() const { return s_; }

 private:
  BSTR s_;
};

// COM set up on this thread for as long as this lives (in the multithreaded
// apartment, or in whatever apartment the thread already had).
class Apartment {
 public:
  Apartment();
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment();
  Status status() const { return status_; }

 private:
  bool uninitialize_ = false;
  Status status_;
};

// root\cimv2 of this machine, called as this process's user. Microsoft
// documents for WBEM_FLAG_CONNECT_USE_MAX_WAIT: "The ConnectServer call
// returns in 2 minutes or less."
Result<ComPtr<IWbemServices>> connect();

// Lets every call through `proxy` act as this process's user.
void impersonate(IUnknown* proxy);

}  // namespace tovikwap::platform::wmi
