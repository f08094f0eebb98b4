// Paths of the Windows program: the full form the browser's file input is
// given, the regular-file check, for paths beyond 260 characters too, and
// the longest path the browser opens.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/filesystem.h"

namespace tovikwap::testing {
namespace {

platform::FileSystem& files() { return platform::system_filesystem(); }

std::string utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

TEST(Win32FullPath, FollowsTheSystemsFullPathRules) {
  wchar_t current[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 2u);
  const std::string drive = utf8(std::wstring(current, 2));
  const struct {
    std::string path;
    std::string full;
  } cases[] = {
      {"C:\\data\\a.pdf", "C:\\data\\a.pdf"},
      {"\\data\\a.pdf", drive + "\\data\\a.pdf"},  // rooted without a drive: the current drive
      {"C:/data/a.pdf", "C:\\data\\a.pdf"},
      {"C:\\data\\x\\..\\a.pdf", "C:\\data\\a.pdf"},
      {"C:\\data\\.\\a.pdf", "C:\\data\\a.pdf"},
      {"C:/data//x/../../data/a.pdf", "C:\\data\\a.pdf"},
      {"\\\\?\\C:\\data\\a.pdf", "C:\\data\\a.pdf"},
      {"//server/share/x/../a.pdf", "\\\\server\\share\\a.pdf"},
      {"\\\\?\\UNC\\server\\share\\a.pdf", "\\\\server\\share\\a.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(files().full_path(c.path), c.full) << c.path;
}

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Chrome opens files by paths of at most 259 UTF-16 characters; the count
// is of UTF-16 characters, not of UTF-8 bytes.
TEST(Win32BrowserPath, LongestPathChromeOpensIs259Characters) {
  const std::string base = "C:\\data\\";  // 8 characters
  const std::string devanagari = "\u092b";  // 3 bytes in UTF-8, 1 UTF-16 character
  const std::string emoji = "\U0001F600";   // 4 bytes in UTF-8, 2 UTF-16 characters
  const struct {
    std::string path;
    bool opens;
  } cases[] = {
      {base + repeat("a", 251), true},
      {base + repeat("a", 252), false},
      {base + repeat(devanagari, 251), true},
      {base + repeat("a", 249) + emoji, true},
      {base + repeat("a", 250) + emoji, false},
  };
  for (const auto& c : cases) EXPECT_EQ(files().browser_can_open(c.path).ok(), c.opens) << c.path.size() << " bytes";
  EXPECT_EQ(files().browser_can_open(base + repeat("a", 300)).message(),
            "the path has 308 characters; Chrome on Windows opens no file whose path has more than 259");
}

// Made through the extended-length form, which reaches any length.
class LongPath : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    std::wstring path = std::wstring(L"\\\\?\\") + temp + L"tovikwap-long-" + std::to_wstring(GetCurrentProcessId());
    while (path.size() < 320) {
      ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
      folders_.push_back(path);
      path += L"\\folder-with-a-long-name-" + std::wstring(20, L'x');
    }
    folder_ = utf8(folders_.back().substr(4));
    file_ = folder_ + "\\a.pdf";
    HANDLE file = CreateFileW((folders_.back() + L"\\a.pdf").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  void TearDown() override {
    DeleteFileW((folders_.back() + L"\\a.pdf").c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(it->c_str());
  }

  std::vector<std::wstring> folders_;
  std::string folder_, file_;
};

TEST_F(LongPath, IsCheckedAndKeptWholeInEveryForm) {
  ASSERT_GT(file_.size(), 300u);
  std::string forward = file_;
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  const std::string detour = folder_ + "\\..\\" + folder_.substr(folder_.rfind('\\') + 1) + "\\a.pdf";
  for (const std::string& form : {file_, forward, detour, "\\\\?\\" + file_}) {
    EXPECT_TRUE(files().is_regular_file(platform::utf8_path(form))) << form;
    EXPECT_EQ(files().full_path(form), file_) << form;
  }
  EXPECT_FALSE(files().browser_can_open(file_).ok());
  EXPECT_FALSE(files().is_regular_file(platform::utf8_path(folder_)));
  EXPECT_FALSE(files().is_regular_file(platform::utf8_path(file_ + "x")));
}

}  // namespace
}  // namespace tovikwap::testing
