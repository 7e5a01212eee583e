/*
 * Tests the SHA-256 helpers: sha256_hex against the standard digests of the empty string and
 * "abc", sha256_file against sha256_hex on a file that spans several reads, and which DigestError
 * each kind of failure gives. temp_path appends the process id to each name so that separate test
 * runs do not share files.
 */
#include "models/sha256.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace sayloom::models {
namespace {

namespace fs = std::filesystem;

fs::path temp_path(const std::string& name) {
  return fs::path(testing::TempDir()) / (name + "_" + std::to_string(::getpid()));
}

TEST(Sha256Test, GivesTheStandardDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, DigestsAFileAcrossManyReads) {
  // Three and a half reads' worth, so the pieces and the last short read all count.
  std::string content(3 * (1 << 20) + (1 << 19), '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    // Varied bytes rather than zeros, so a dropped or repeated piece would change the digest.
    content[i] = static_cast<char>((i * 131) ^ (i >> 9));
  }
  const fs::path file = temp_path("sha_many");
  std::ofstream(file, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
  auto digest = sha256_file(file);
  // Removed before the assertions, so a failing one does not leave the file behind.
  fs::remove(file);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, sha256_hex(content));
}

TEST(Sha256Test, TellsAMissingFileFromAFailedRead) {
  auto missing = sha256_file(temp_path("sha_missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), DigestError::kOpen);
  // A folder opens for reading but cannot be read.
  const fs::path folder = temp_path("sha_folder");
  fs::create_directories(folder);
  auto unreadable = sha256_file(folder);
  // Removed first for the same reason as the file above.
  fs::remove(folder);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), DigestError::kRead);
}

}  // namespace
}  // namespace sayloom::models
