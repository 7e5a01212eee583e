/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and renders them as lowercase
 * hexadecimal. Sha256 owns a fetched algorithm and a context, each freed by its own deleter.
 * init() must succeed before update() or finish() is called, and finish() ends the digest.
 * sha256_file streams a file through one buffer into a Sha256, while sha256_hex hashes an
 * in-memory string in a single update.
 */
#include "models/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace sayloom::models {
namespace {

// 1 << 20 is 1,048,576 bytes: the size of each read and of the one buffer sha256_file allocates.
constexpr std::size_t kReadSize = std::size_t{1} << 20;

// Closes its descriptor when it goes out of scope, so every early return in sha256_file releases
// the file; copying is deleted so two owners never close the same descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    // A failed open gives a negative value, which has nothing to close.
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void Sha256::MdDeleter::operator()(evp_md_st* md) const {
  EVP_MD_free(md);
}

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

bool Sha256::init() {
  md_.reset(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  context_.reset(EVP_MD_CTX_new());
  // The order matters: EVP_DigestInit_ex is reached only when both the algorithm and the context
  // were obtained.
  return md_ && context_ && EVP_DigestInit_ex(context_.get(), md_.get(), nullptr) == 1;
}

bool Sha256::update(std::string_view bytes) {
  return EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> Sha256::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so the byte 0xA7 yields 'a' then '7'.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

std::expected<std::string, DigestError> sha256_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return std::unexpected(DigestError::kOpen);
  }
  Sha256 digest;
  // A setup failure is reported as kRead, since no open error is involved.
  if (!digest.init()) {
    return std::unexpected(DigestError::kRead);
  }
  std::vector<char> buffer(kReadSize);
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      // A read interrupted by a signal is retried instead of failing the digest.
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(DigestError::kRead);
    }
    // Zero bytes means end of file; an empty file goes straight to finish().
    if (got == 0) {
      break;
    }
    if (!digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return std::unexpected(DigestError::kRead);
    }
  }
  std::optional<std::string> hex = digest.finish();
  if (!hex) {
    return std::unexpected(DigestError::kRead);
  }
  return std::move(*hex);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  if (!digest.init() || !digest.update(bytes)) {
    // Failure yields an empty string, which a successful SHA-256 result of 64 characters can never
    // equal.
    return {};
  }
  return digest.finish().value_or(std::string());
}

}  // namespace sayloom::models
