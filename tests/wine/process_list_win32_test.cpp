// The browser check's process listing where the WMI command-line tool is
// missing: WMI asked through COM. Wine's WMI shows the command line of the
// asking process only, so this process's own command line must be there.

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <string>
#include <thread>

#include "platform/process_list.h"

namespace tovikwap::testing {
namespace {

std::string own_command_line() {
  const wchar_t* wide = GetCommandLineW();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

struct Listing {
  std::string text;
  // After the listing: whether COM was still set up on the thread as the
  // caller had set it up (S_FALSE: already initialised in the same mode).
  HRESULT com_after = E_FAIL;
};

// Lists on a thread of its own, whose COM the caller's `com` (a COINIT_*
// value, or -1 for none) has set up first.
Listing list_on_thread(int com) {
  Listing listing;
  std::thread([&] {
    if (com >= 0) CoInitializeEx(nullptr, static_cast<DWORD>(com));
    const auto listed = platform::system_process_list().command_lines();
    listing.text = listed ? *listed : "nothing listed: " + listed.status().message();
    if (com >= 0) {
      listing.com_after = CoInitializeEx(nullptr, static_cast<DWORD>(com));
      CoUninitialize();
      CoUninitialize();
    }
  }).join();
  return listing;
}

class Win32ProcessList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetFileAttributesW(L"C:\\windows\\system32\\wbem\\wmic.exe"), INVALID_FILE_ATTRIBUTES)
        << "this test needs a prefix without the listing tool (wine.py run --without-listing-tool)";
  }
};

TEST_F(Win32ProcessList, AsksWmiWhenTheListingToolIsMissing) {
  const Listing listing = list_on_thread(-1);
  EXPECT_NE(listing.text.find(own_command_line()), std::string::npos) << listing.text;
  // The browser check leaves its own command line out: a job's arguments
  // are no browser.
  const auto others = platform::system_process_list().others_command_lines();
  EXPECT_TRUE(!others || others->find(own_command_line()) == std::string::npos) << *others;
}

TEST_F(Win32ProcessList, LeavesTheCallersComAsItFoundIt) {
  for (int com : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED}) {
    const Listing listing = list_on_thread(com);
    EXPECT_NE(listing.text.find(own_command_line()), std::string::npos) << "COM mode " << com;
    EXPECT_EQ(listing.com_after, S_FALSE) << "COM mode " << com;
  }
}

}  // namespace
}  // namespace tovikwap::testing
