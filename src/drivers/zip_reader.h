#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tovikwap::drivers {

// A file or folder recorded in a zip archive's central directory.
struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint16_t flags = 0;
  bool is_symlink = false;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;
};

// A zip archive held in memory, read through its central directory. Only
// stored and deflated entries are read; ZIP64, encrypted and split archives
// are refused, as ChromeDriver archives are none of these.
class ZipArchive {
 public:
  // Keeps a view of the bytes, which must outlive the archive; a failure
  // when they are not a complete archive.
  static Result<ZipArchive> open(std::string_view bytes);

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The entry's content, checked against its recorded size and CRC-32; a
  // failure also when the entry is larger than max_size.
  Result<std::string> read(const ZipEntry& entry, std::uint64_t max_size) const;

 private:
  explicit ZipArchive(std::string_view bytes) : bytes_(bytes) {}

  std::string_view bytes_;
  std::size_t central_directory_offset_ = 0;
  std::vector<ZipEntry> entries_;
};

// True when an entry name stays inside the folder it would be extracted to:
// a relative path of '/'-separated parts, none of them empty, "." or "..",
// with no backslash, colon (drive letters) or control character.
bool stays_inside(std::string_view entry_name);

// The content of the entry with exactly this name. The whole archive is
// refused when any entry's name leaves the extraction folder or is a link,
// and when the name is missing or appears twice.
Result<std::string> extract_entry(std::string_view archive, const std::string& name, std::uint64_t max_size);

}  // namespace tovikwap::drivers
