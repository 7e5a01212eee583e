#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sayloom::models {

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
