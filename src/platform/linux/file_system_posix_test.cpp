/*
 * Exercises FileSystemPosix against real files in a temporary folder, one per test: reading
 * against a byte limit, telling a missing path from other failures, owner-only creation, exclusive
 * and non-truncating opens, full-disk reporting, copying, replacing, folder creation and removal.
 * Each test calls through the fixture's fs_, then checks both the error kind it gets back and what
 * is left on disk, so a failed call is also shown to leave existing files as they were.
 */
#include "platform/linux/file_system_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/testing/temp_folder.h"

namespace sayloom::platform {
namespace {

using testing::permission_bits;
using testing::read_all;
using testing::TempFolder;
using testing::write_all;

// gtest builds a new fixture for every TEST_F, so each test starts with its own empty tmp_.
class FileSystemPosixTest : public ::testing::Test {
 protected:
  FileSystemPosix fs_;
  TempFolder tmp_;
};

TEST_F(FileSystemPosixTest, ReadsAWholeFileUpToItsLimit) {
  struct Case {
    std::size_t size;
    std::uint64_t limit;
    bool ok;
  };
  // Each pair straddles the limit by one byte. read_file reads up to max_bytes + 1: for 11 bytes
  // with limit 10 the cap is 11, the read fills it and 11 > 10 gives kTooLarge, while 10 bytes hit
  // the end at 10. For (3 << 20) + 1 bytes, room = cap = (3 << 20) + 1, the buffer fills
  // completely and the total exceeds the limit. {0, 0} gives cap 1, the first read returns 0 and
  // the total 0 is within the limit.
  const Case cases[] = {{0, 0, true},
                        {0, 10, true},
                        {10, 10, true},
                        {11, 10, false},
                        {3 << 20, 3 << 20, true},
                        {(3 << 20) + 1, 3 << 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, limit " << c.limit);
    std::string bytes(c.size, 'x');
    // A repeating alphabet rather than one letter, so a dropped, doubled or shifted piece would
    // not compare equal.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>('a' + i % 26);
    }
    write_all(tmp_ / "f", bytes);
    auto read = fs_.read_file(tmp_ / "f", c.limit);
    if (c.ok) {
      ASSERT_TRUE(read.has_value()) << read.error().detail;
      EXPECT_EQ(*read, bytes);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, FileErrorKind::kTooLarge);
    }
  }
}

TEST_F(FileSystemPosixTest, TellsNotFoundFromOtherFailures) {
  write_all(tmp_ / "file", "x");
  struct Case {
    std::filesystem::path path;
    FileErrorKind kind;
  };
  // A path through a missing folder fails with ENOENT; one through a regular file fails with
  // ENOTDIR, which fail_lookup turns into kNotFound for both stat and open.
  const Case cases[] = {
      {tmp_ / "missing", FileErrorKind::kNotFound},
      {tmp_ / "missing-folder" / "file", FileErrorKind::kNotFound},
      // Nothing can lie under a regular file, so a path through one names an absent file.
      {tmp_ / "file" / "child", FileErrorKind::kNotFound},
      {tmp_ / "file" / "folder" / "child", FileErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto info = fs_.metadata(c.path);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().kind, c.kind);
    auto read = fs_.read_file(c.path, 100);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, c.kind);
  }
  // A FIFO in a file's place must not block the reader.
  ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
  // read_file opens with O_NONBLOCK, so opening a FIFO with no writer returns at once; fstat then
  // sees no regular file and the EINVAL comes back as kOther.
  auto fifo = fs_.read_file(tmp_ / "fifo", 100);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().kind, FileErrorKind::kOther);
  // copy_file uses the same regular-file check on its source, so it fails before the destination
  // is opened.
  EXPECT_FALSE(fs_.copy_file(tmp_ / "fifo", tmp_ / "copy").has_value());

  // A folder gives EISDIR, which is kOther rather than kNotFound: something does lie at the path.
  auto folder = fs_.read_file(tmp_.path(), 100);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, FileErrorKind::kOther);

  auto info = fs_.metadata(tmp_ / "file");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->size, 1u);
  EXPECT_FALSE(info->is_directory);
}

TEST_F(FileSystemPosixTest, CreatesFilesForTheOwnerOnly) {
  // With the umask cleared, the bits seen afterwards are the 0600 the code asks for; the old mask
  // is restored straight away so later steps run as usual.
  const mode_t old = ::umask(0);
  auto file = fs_.create_file(tmp_ / "new");
  ::umask(old);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE((*file)->write("hello").has_value());
  ASSERT_TRUE((*file)->sync().has_value());
  ASSERT_TRUE((*file)->close().has_value());
  EXPECT_EQ(read_all(tmp_ / "new"), "hello");
  EXPECT_EQ(permission_bits(tmp_ / "new"), 0600u);
}

TEST_F(FileSystemPosixTest, CreateTruncatesButExclusiveCreateNeverTouchesAnExistingFile) {
  write_all(tmp_ / "f", "old content");
  // O_EXCL makes open fail with EEXIST, mapped to kAlreadyExists, before anything is truncated.
  auto exclusive = fs_.create_new_file(tmp_ / "f");
  ASSERT_FALSE(exclusive.has_value());
  EXPECT_EQ(exclusive.error().kind, FileErrorKind::kAlreadyExists);
  EXPECT_EQ(read_all(tmp_ / "f"), "old content");

  auto truncating = fs_.create_file(tmp_ / "f");
  ASSERT_TRUE(truncating.has_value());
  ASSERT_TRUE((*truncating)->write("new").has_value());
  ASSERT_TRUE((*truncating)->close().has_value());
  EXPECT_EQ(read_all(tmp_ / "f"), "new");

  auto fresh = fs_.create_new_file(tmp_ / "g");
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE((*fresh)->close().has_value());
  EXPECT_EQ(permission_bits(tmp_ / "g"), 0600u);
}

TEST_F(FileSystemPosixTest, OpenForWriteNeitherCreatesNorTruncates) {
  // open_for_write adds no O_CREAT, so a missing file is ENOENT and nothing is made.
  auto missing = fs_.open_for_write(tmp_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, FileErrorKind::kNotFound);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "missing"));

  write_all(tmp_ / "f", "content");
  auto file = fs_.open_for_write(tmp_ / "f");
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE((*file)->sync().has_value());
  ASSERT_TRUE((*file)->close().has_value());
  EXPECT_EQ(read_all(tmp_ / "f"), "content");
}

TEST_F(FileSystemPosixTest, ReportsAFullDiskAsNoSpace) {
  // Every write to /dev/full fails with ENOSPC, which error_from_errno maps to kNoSpace; the test
  // is skipped where the device cannot be opened.
  auto full = fs_.open_for_write("/dev/full");
  if (!full.has_value()) {
    GTEST_SKIP() << "no /dev/full here";
  }
  auto written = (*full)->write("x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, FileErrorKind::kNoSpace);
}

TEST_F(FileSystemPosixTest, CopyReplacesTheDestination) {
  // A 5 MiB source spans several 1 MiB chunks should the copy fall back to read and write.
  std::string big(5 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>(i * 7919 % 251);
  }
  write_all(tmp_ / "src", big);
  // The destination starts twice as large as the source, so the result equals the source only if
  // O_TRUNC dropped the old tail.
  write_all(tmp_ / "dst", std::string(10 << 20, 'z'));
  ASSERT_TRUE(fs_.copy_file(tmp_ / "src", tmp_ / "dst").has_value());
  EXPECT_EQ(read_all(tmp_ / "dst"), big);
  EXPECT_EQ(read_all(tmp_ / "src"), big);

  // The source fails to open before the destination is created, so no empty "other" is left
  // behind.
  auto missing = fs_.copy_file(tmp_ / "missing", tmp_ / "other");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, FileErrorKind::kNotFound);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "other"));
}

TEST_F(FileSystemPosixTest, ReplaceMovesInOneStepAndAFailedOneChangesNothing) {
  write_all(tmp_ / "new", "new");
  write_all(tmp_ / "target", "old");
  ASSERT_TRUE(fs_.replace_file(tmp_ / "new", tmp_ / "target").has_value());
  EXPECT_EQ(read_all(tmp_ / "target"), "new");
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "new"));

  // "new" was already moved by the first call, so rename fails with ENOENT and the target keeps
  // "new".
  auto missing = fs_.replace_file(tmp_ / "new", tmp_ / "target");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, FileErrorKind::kNotFound);
  EXPECT_EQ(read_all(tmp_ / "target"), "new");

  // A folder in the way cannot be replaced by a file; both stay as they were.
  std::filesystem::create_directory(tmp_ / "folder");
  write_all(tmp_ / "another", "another");
  // rename refuses to put a file over a folder, and the call returns before any folder sync.
  EXPECT_FALSE(fs_.replace_file(tmp_ / "another", tmp_ / "folder").has_value());
  EXPECT_EQ(read_all(tmp_ / "another"), "another");
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "folder"));
}

TEST_F(FileSystemPosixTest, CreatesMissingFoldersWithTheGivenMode) {
  const auto deep = tmp_ / "a" / "b" / "c";
  const mode_t old = ::umask(0);
  // The walk makes a, then a/b, then a/b/c, each with mkdir(0700); the cleared umask lets 0700
  // show as given.
  auto made = fs_.create_directories(deep, 0700);
  ::umask(old);
  ASSERT_TRUE(made.has_value()) << made.error().detail;
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(permission_bits(tmp_ / "a"), 0700u);
  EXPECT_EQ(permission_bits(deep), 0700u);
  // Existing folders are fine and keep their mode.
  std::filesystem::permissions(deep, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  // On an existing folder mkdir gives EEXIST and stat confirms a folder, so nothing is changed and
  // 0750 stays.
  EXPECT_TRUE(fs_.create_directories(deep, 0700).has_value());
  EXPECT_EQ(permission_bits(deep), 0750u);

  write_all(tmp_ / "file", "x");
  // mkdir on "file" gives EEXIST, stat finds no folder, and ENOTDIR is reported through fail, not
  // fail_lookup, so the kind stays kOther.
  auto blocked = fs_.create_directories(tmp_ / "file" / "sub", 0700);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, FileErrorKind::kOther);
}

TEST_F(FileSystemPosixTest, RemoveTellsAMissingFile) {
  write_all(tmp_ / "f", "x");
  EXPECT_TRUE(fs_.remove_file(tmp_ / "f").has_value());
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "f"));
  // unlink gives ENOENT the second time, reported as kNotFound.
  auto again = fs_.remove_file(tmp_ / "f");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, FileErrorKind::kNotFound);
}

TEST_F(FileSystemPosixTest, ClockIsInMillisecondsSince1970) {
  // now_unix_ms is seconds * 1000 plus nanoseconds / 1,000,000; the bounds would catch a value
  // left in seconds or in microseconds.
  const std::uint64_t now = fs_.now_unix_ms();
  EXPECT_GT(now, 1'600'000'000'000u);  // after September 2020
  EXPECT_LT(now, 4'000'000'000'000u);
}

}  // namespace
}  // namespace sayloom::platform
