#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// OpenSSL's digest types (EVP_MD, EVP_MD_CTX), kept out of this header.
struct evp_md_st;
struct evp_md_ctx_st;

namespace sayloom::models {

// One SHA-256 in progress, fed piece by piece: a model file as it is read or as its download
// arrives, so it is never held in memory nor read twice. Failing to set it up means the library
// is broken, which the callers report as a failed read or download.
class Sha256 {
 public:
  // False when the digest cannot be set up; then no other call may be made.
  bool init();
  bool update(std::string_view bytes);
  // The digest as 64 lowercase hexadecimal characters.
  std::optional<std::string> finish();

 private:
  struct MdDeleter {
    void operator()(evp_md_st* md) const;
  };
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_st, MdDeleter> md_;
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

enum class DigestError {
  kOpen,  // the file could not be opened
  kRead,  // a read failed part way
};

// The SHA-256 of a whole file as 64 lowercase hexadecimal characters, read front to back in
// 1 MiB pieces through one buffer, so a model file is never held in memory.
std::expected<std::string, DigestError> sha256_file(const std::filesystem::path& path);

// The SHA-256 of `bytes`, the same way.
std::string sha256_hex(std::string_view bytes);

}  // namespace sayloom::models
