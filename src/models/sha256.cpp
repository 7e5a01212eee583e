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

constexpr std::size_t kReadSize = std::size_t{1} << 20;

struct MdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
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

// One digest in progress. Failing to set it up means the library is broken, which reading the
// file cannot mend: it is reported as a failed read.
class Sha256 {
 public:
  bool init() {
    md_.reset(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    context_.reset(EVP_MD_CTX_new());
    return md_ && context_ && EVP_DigestInit_ex(context_.get(), md_.get(), nullptr) == 1;
  }
  bool update(const void* data, std::size_t size) {
    return EVP_DigestUpdate(context_.get(), data, size) == 1;
  }
  std::optional<std::string> finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
      return std::nullopt;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 0xF];
    }
    return hex;
  }

 private:
  std::unique_ptr<EVP_MD, MdDeleter> md_;
  std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context_;
};

}  // namespace

std::expected<std::string, DigestError> sha256_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return std::unexpected(DigestError::kOpen);
  }
  Sha256 digest;
  if (!digest.init()) {
    return std::unexpected(DigestError::kRead);
  }
  std::vector<unsigned char> buffer(kReadSize);
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(DigestError::kRead);
    }
    if (got == 0) {
      break;
    }
    if (!digest.update(buffer.data(), static_cast<std::size_t>(got))) {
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
  if (!digest.init() || !digest.update(bytes.data(), bytes.size())) {
    return {};
  }
  return digest.finish().value_or(std::string());
}

}  // namespace sayloom::models
