/*
 * Sets up COM on a thread and opens a WMI session. An Apartment with a good status has to exist
 * before connect runs and outlive the pointers obtained under it, because its destructor may shut
 * COM down. connect passes the session through impersonate before returning it.
 */
#include "platform/wmi_win32.h"

namespace tovikwap::platform::wmi {

Apartment::Apartment() {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // RPC_E_CHANGED_MODE: COM is already set up on this thread, in another
  // apartment; it serves as it is.
  uninitialize_ = SUCCEEDED(init);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
    status_ = windows_error("cannot set up COM", static_cast<DWORD>(init));
    return;
  }
  // Fails harmlessly (RPC_E_TOO_LATE) when the process already set it.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);
}

Apartment::~Apartment() {
  // S_FALSE (COM already set up in this mode) is a success too and needs its matching call;
  // RPC_E_CHANGED_MODE added no reference, so a call then would drop another owner's.
  if (uninitialize_) CoUninitialize();
}

void impersonate(IUnknown* proxy) {
  // Applies to this one proxy: an enumerator obtained through it needs its own call.
  CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

Result<ComPtr<IWbemServices>> connect() {
  ComPtr<IWbemLocator> locator;
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(locator.out()));
  if (FAILED(hr) || !locator) return windows_error("WMI is not available", static_cast<DWORD>(hr));
  ComPtr<IWbemServices> services;
  const Bstr space(L"ROOT\\CIMV2");
  hr = locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr,
                              services.out());
  if (FAILED(hr) || !services) return windows_error("cannot connect to WMI's root\\cimv2", static_cast<DWORD>(hr));
  impersonate(services.get());
  return services;
}

}  // namespace tovikwap::platform::wmi
