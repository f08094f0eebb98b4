/*
 * Takes one file out of a zip archive held in memory and checks it on the way. ZipArchive::open
 * finds the end record at the tail and turns the central directory into entries; read follows an
 * entry to its local header, copies or inflates the data and compares the CRC-32. extract_entry
 * joins the two and checks the entries' paths and types before it reads. Sizes, method and
 * checksum come from the central directory; the local header supplies only its signature, its
 * encryption flag and the lengths before the data.
 */
#include "drivers/zip_reader.h"

#include <zlib.h>

namespace tovikwap::drivers {
namespace {

// Signatures are written as u32 reads them, low byte first: 0x04034b50 stands in the archive as
// 'P', 'K', 3, 4.
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_of_directory_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint16_t zip64_extra_id = 0x0001;
// These sizes cover the fixed part of each record; names, extra fields and comments follow it.
constexpr std::size_t local_header_size = 30;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t end_of_directory_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::uint16_t flag_encrypted = 0x0001;
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflated = 8;

// Low byte first: the bytes 34 12 (hex) give 0x1234. Neither this nor u32 checks bounds, so
// callers must know that the bytes exist. The unsigned char casts keep bytes from 0x80 up from
// becoming negative.
std::uint16_t u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16(bytes, at)) | static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16;
}

Status refusal(const std::string& why) { return Status::failure("the ChromeDriver archive " + why); }

Status zip64_refusal() { return refusal("uses ZIP64 extensions, which this program does not read"); }

Result<std::size_t> find_end_of_directory(std::string_view bytes) {
  if (bytes.size() < end_of_directory_size) return refusal("is not a complete zip archive (it is too short)");
  // The record sits at the very end, followed only by a comment of at most
  // 65535 bytes whose length it gives.
  const std::size_t last = bytes.size() - end_of_directory_size;
  const std::size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  // Searches backwards, with the decrement inside the test so that index 0 is still visited: for a
  // 22-byte archive, last and first are 0, the loop starts at 1 and its body sees 0 once.
  for (std::size_t at = last + 1; at-- > first;) {
    // The comment length must lead exactly to the last byte, which rules out most chance
    // signatures inside a comment.
    if (u32(bytes, at) == end_of_directory_signature && at + end_of_directory_size + u16(bytes, at + 20) == bytes.size()) {
      return at;
    }
  }
  return refusal("is not a complete zip archive (its central directory is missing; the download may be cut short)");
}

bool is_symlink_mode(std::uint32_t external_attributes) {
  // Unix-made archives keep st_mode in the upper 16 bits.
  return ((external_attributes >> 16) & 0170000) == 0120000;
}

// Each extra field is a 2-byte id, a 2-byte length and that many bytes of data. A length that runs
// past the end just ends the loop.
bool has_zip64_extra(std::string_view extra) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    if (u16(extra, at) == zip64_extra_id) return true;
    at += 4 + u16(extra, at + 2);
  }
  return false;
}

// The whole output is allocated up front from the recorded size, so the caller must limit that
// size first, as read does with max_size.
Result<std::string> inflate_raw(std::string_view compressed, std::uint64_t expected_size, const std::string& name) {
  std::string out(static_cast<std::size_t>(expected_size), '\0');
  z_stream stream{};
  // Negative window bits select raw deflate data, which is how zip stores it, without zlib's
  // header and trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return refusal("could not be unpacked (zlib did not start)");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const bool out_full = stream.avail_out == 0;
  const uLong produced = stream.total_out;
  inflateEnd(&stream);
  // A full buffer without the end of the stream is reported as too large; room left over means
  // that the input was damaged or ended early.
  if (status != Z_STREAM_END && out_full) return refusal("holds " + name + " larger than its recorded size");
  if (status != Z_STREAM_END) return refusal("holds " + name + " with damaged or cut compressed data");
  if (produced != expected_size) return refusal("holds " + name + " shorter than its recorded size");
  return out;
}

}  // namespace

Result<ZipArchive> ZipArchive::open(std::string_view bytes) {
  const auto found = find_end_of_directory(bytes);
  if (!found) return found.status();
  const std::size_t end = *found;
  // The ZIP64 locator sits directly before the end record. The size test comes first so that the
  // subtraction cannot wrap.
  if (end >= zip64_locator_size && u32(bytes, end - zip64_locator_size) == zip64_locator_signature) {
    return zip64_refusal();
  }
  const std::uint16_t this_disk = u16(bytes, end + 4);
  const std::uint16_t directory_disk = u16(bytes, end + 6);
  const std::uint16_t entries_here = u16(bytes, end + 8);
  const std::uint16_t entry_count = u16(bytes, end + 10);
  const std::uint32_t directory_size = u32(bytes, end + 12);
  const std::uint32_t directory_offset = u32(bytes, end + 16);
  // All bits set in one of these fields is the ZIP64 sign that the real value is stored elsewhere.
  if (entry_count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) return zip64_refusal();
  if (this_disk != 0 || directory_disk != 0 || entries_here != entry_count) {
    return refusal("is split over several files");
  }
  // Added in 64 bits, because a 32-bit sum could wrap: 0xFFFFFFF0 + 0x20 would become 0x10 and
  // pass.
  if (static_cast<std::uint64_t>(directory_offset) + directory_size > end) {
    return refusal("is damaged (its central directory lies outside the archive)");
  }
  ZipArchive archive(bytes);
  // read uses this offset as the upper limit for local headers and data.
  archive.central_directory_offset_ = directory_offset;

  std::size_t at = directory_offset;
  const std::size_t directory_end = static_cast<std::size_t>(directory_offset) + directory_size;
  for (std::uint16_t i = 0; i < entry_count; ++i) {
    // The bounds test must come before u32 reads the signature.
    if (at + central_header_size > directory_end || u32(bytes, at) != central_header_signature) {
      return refusal("is damaged (its central directory ends early)");
    }
    const std::size_t name_length = u16(bytes, at + 28);
    const std::size_t extra_length = u16(bytes, at + 30);
    const std::size_t comment_length = u16(bytes, at + 32);
    const std::size_t record_end = at + central_header_size + name_length + extra_length + comment_length;
    if (record_end > directory_end) return refusal("is damaged (its central directory ends early)");
    ZipEntry entry;
    entry.flags = u16(bytes, at + 8);
    entry.method = u16(bytes, at + 10);
    entry.crc32 = u32(bytes, at + 16);
    entry.compressed_size = u32(bytes, at + 20);
    entry.size = u32(bytes, at + 24);
    entry.is_symlink = is_symlink_mode(u32(bytes, at + 38));
    entry.local_header_offset = u32(bytes, at + 42);
    entry.name.assign(bytes.substr(at + central_header_size, name_length));
    if (entry.compressed_size == 0xFFFFFFFF || entry.size == 0xFFFFFFFF || entry.local_header_offset == 0xFFFFFFFF ||
        has_zip64_extra(bytes.substr(at + central_header_size + name_length, extra_length))) {
      return zip64_refusal();
    }
    archive.entries_.push_back(std::move(entry));
    at = record_end;
  }
  return archive;
}

Result<std::string> ZipArchive::read(const ZipEntry& entry, std::uint64_t max_size) const {
  if (entry.flags & flag_encrypted) return refusal("holds " + entry.name + " encrypted");
  if (entry.size > max_size) {
    return refusal("holds " + entry.name + " of " + std::to_string(entry.size) + " bytes, more than the " +
           std::to_string(max_size) + " allowed");
  }
  const std::size_t header = static_cast<std::size_t>(entry.local_header_offset);
  if (header + local_header_size > central_directory_offset_ || u32(bytes_, header) != local_header_signature) {
    return refusal("is damaged (the local header of " + entry.name + " is missing)");
  }
  if (u16(bytes_, header + 6) & flag_encrypted) return refusal("holds " + entry.name + " encrypted");
  // The local header's own lengths are used, since its extra field may differ in length from the
  // central one.
  const std::size_t data = header + local_header_size + u16(bytes_, header + 26) + u16(bytes_, header + 28);
  // The first test keeps the subtraction from wrapping. With the directory at 1000 and data at
  // 900, a compressed size of 100 passes and 101 is refused.
  if (data > central_directory_offset_ || entry.compressed_size > central_directory_offset_ - data) {
    return refusal("is damaged (the data of " + entry.name + " runs past its end)");
  }
  const std::string_view compressed = bytes_.substr(data, static_cast<std::size_t>(entry.compressed_size));

  std::string content;
  if (entry.method == method_stored) {
    if (entry.compressed_size != entry.size) {
      return refusal("is damaged (the stored " + entry.name + " has two sizes)");
    }
    content.assign(compressed);
  } else if (entry.method == method_deflated) {
    auto inflated = inflate_raw(compressed, entry.size, entry.name);
    if (!inflated) return inflated.status();
    content = std::move(*inflated);
  } else {
    return refusal("holds " + entry.name + " packed with method " + std::to_string(entry.method) +
                   ", which this program does not read");
  }
  // The first crc32_z call, with a null buffer, gives the starting value for the second.
  const auto crc = static_cast<std::uint32_t>(
      crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()), content.size()));
  if (crc != entry.crc32) return refusal("holds " + entry.name + " that fails its CRC-32 check");
  return content;
}

// Accepts relative paths with '/' between parts: "a/b" and "a/" pass, while "/a", "a//b" and
// "../a" fail. Backslashes and colons are refused because Windows reads them as separators and
// drive or stream marks.
bool stays_inside(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  if (name.front() == '/') return false;
  std::size_t start = 0;
  // The <= gives a trailing slash its empty last part: for "a/", start becomes 2, equal to the
  // size, and one more round accepts it.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    const bool last = slash == name.size();
    // A folder entry ends with '/', which leaves an empty last part.
    if ((part.empty() && !(last && start > 0)) || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

Result<std::string> extract_entry(std::string_view archive, const std::string& name, std::uint64_t max_size) {
  const auto zip = ZipArchive::open(archive);
  if (!zip) return zip.status();
  const ZipEntry* found = nullptr;
  // Entries other than the wanted one are checked too, so one bad path or link refuses the archive
  // before anything is unpacked.
  for (const ZipEntry& entry : zip->entries()) {
    if (!stays_inside(entry.name)) {
      return refusal("holds an entry whose path leaves its folder: \"" + entry.name + "\"");
    }
    if (entry.is_symlink) return refusal("holds a link: \"" + entry.name + "\"");
    if (entry.name == name) {
      if (found) return refusal("holds " + name + " twice");
      found = &entry;
    }
  }
  if (!found) return refusal("does not hold " + name);
  return zip->read(*found, max_size);
}

}  // namespace tovikwap::drivers
