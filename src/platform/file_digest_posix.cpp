/*
 * Computes SHA-256 with OpenSSL's EVP functions and builds file stamps from lstat. Both hash
 * functions follow the same path: start_sha256() makes a context, update() feeds it data in order,
 * and finish() turns the digest into hex. The context frees itself on every return, so a failure
 * at any step needs no cleanup.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/file_digest.h"
#include "platform/posix_util.h"

namespace tovikwap::platform {
namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// If no context could be allocated, the second test is skipped, so OpenSSL is not handed a null
// one.
Result<Context> start_sha256() {
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return Status::failure("cannot compute SHA-256: OpenSSL's digest could not be set up");
  }
  return context;
}

Status update(EVP_MD_CTX* context, const void* data, std::size_t size) {
  if (EVP_DigestUpdate(context, data, size) != 1) {
    return Status::failure("cannot compute SHA-256: OpenSSL's digest failed");
  }
  return Status();
}

// Ends the computation; the context takes no more data afterwards.
Result<std::string> finish(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context, digest, &size) != 1) {
    return Status::failure("cannot compute SHA-256: OpenSSL's digest failed");
  }
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xAF becomes "af", and the 32 bytes of SHA-256 become 64 digits.
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

Result<std::string> sha256_hex(std::string_view data) {
  const auto context = start_sha256();
  if (!context) return context.status();
  if (Status updated = update(context->get(), data.data(), data.size()); !updated.ok()) return updated;
  return finish(context->get());
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::posix_error("", errno);
  // Closes the descriptor on every way out. The error results below read errno before this
  // destructor runs, so close() cannot replace the reason.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const auto context = start_sha256();
  if (!context) return context.status();
  // Reading in pieces of 1 MiB keeps memory use the same for a file of any size.
  std::vector<char> buffer(1u << 20);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data came; nothing was lost, so it is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return platform::posix_error("", errno);
    if (got == 0) break;
    if (Status updated = update(context->get(), buffer.data(), static_cast<std::size_t>(got)); !updated.ok()) {
      return updated;
    }
  }
  return finish(context->get());
}
// The change time moves with every write, rename or change of mode and
// cannot be set back by the file's owner.
std::string file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "";
  // Stamps are only for comparing as equal or not. The nanoseconds are not padded, so 10 s and 5
  // ns reads "10.5". Device and inode tell a replaced file apart even when size and write time
  // match, and lstat stamps a link itself.
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
         std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ":" +
         std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

}  // namespace tovikwap::platform
