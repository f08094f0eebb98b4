/*
 * Builds a zip archive in memory, field by field. For each item make_zip writes a local header,
 * the name and the data to the archive, and in the same pass a directory record to a second
 * string, which goes in after the last item and is closed by the end record. Recorded overrides go
 * into both headers alike, so a damaged archive disagrees with its data and not between its
 * headers.
 */
#include "zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace tovikwap::drivers::testing {
namespace {

// Zip numbers are little-endian: 0x0403 is written as 03 04. Bits above the low 16 are dropped.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

std::string deflate_raw(const std::string& data) {
  z_stream stream{};
  // Negative window bits give raw deflate data without the zlib header and checksum, which is the
  // form zip method 8 holds.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound is an upper limit for compressing in one call, so a single Z_FINISH can reach the
  // end of the stream; the spare room is cut off afterwards.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

std::string make_zip(const std::vector<ZipItem>& items) {
  std::string archive;
  std::string directory;
  for (const ZipItem& item : items) {
    const std::string data = item.deflate ? deflate_raw(item.content) : item.content;
    const std::uint16_t method = item.recorded_method.value_or(item.deflate ? 8 : 0);
    const auto crc = item.recorded_crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(item.content.data()), static_cast<uInt>(item.content.size()))));
    const auto size = item.recorded_size.value_or(static_cast<std::uint32_t>(item.content.size()));
    // Taken before the local header is written, because the directory record must point at the
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(archive.size());

    put32(archive, 0x04034b50);
    put16(archive, 20);
    put16(archive, item.flags);
    put16(archive, method);
    put32(archive, 0);  // time and date
    put32(archive, crc);
    put32(archive, static_cast<std::uint32_t>(data.size()));
    put32(archive, size);
    put16(archive, static_cast<std::uint32_t>(item.name.size()));
    put16(archive, 0);
    archive += item.name;
    archive += data;

    // Unix modes in octal: a symbolic link with 0777, or a regular file with 0755. They go into
    // the upper half of the external attributes.
    const std::uint32_t mode = item.symlink ? 0120777 : 0100755;
    put32(directory, 0x02014b50);
    put16(directory, 3 << 8 | 20);  // made on Unix
    put16(directory, 20);
    put16(directory, item.flags);
    put16(directory, method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(data.size()));
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(item.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, mode << 16);
    put32(directory, offset);
    directory += item.name;
  }
  // Measured before the directory is appended, so it is where the directory starts.
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, static_cast<std::uint32_t>(items.size()));
  put16(archive, static_cast<std::uint32_t>(items.size()));
  put32(archive, static_cast<std::uint32_t>(directory.size()));
  put32(archive, directory_offset);
  put16(archive, 0);
  return archive;
}

}  // namespace tovikwap::drivers::testing
