/*
 * Tests the fault-injecting service over the real POSIX file service inside a temporary folder.
 * The cases cover fault matching by file name, skip and times; faulted calls leaving files as they
 * were; faults aimed at opened files; the full-disk budget for writes and copies; and the fixed
 * clock. Each test gets a fresh fixture, so faults, call log, budget and clock start unset.
 */
#include "platform/testing/fault_injecting_file_system.h"

#include <gtest/gtest.h>

#include "platform/linux/file_system_posix.h"
#include "platform/testing/temp_folder.h"

namespace sayloom::platform::testing {
namespace {

// real_ must be declared before fs_, since members are built in declaration order and fs_ holds a
// reference to real_.
class FaultInjectingFileSystemTest : public ::testing::Test {
 protected:
  FileSystemPosix real_;
  FaultInjectingFileSystem fs_{real_};
  TempFolder tmp_;
};

TEST_F(FaultInjectingFileSystemTest, FailsOnlyTheChosenCallsOfTheChosenFile) {
  write_all(tmp_ / "a", "a");
  write_all(tmp_ / "b", "b");
  // Reads of "b" never match this fault, so they do not advance its counter; the reads of "a" at
  // indexes 1 and 2 fail and the rest pass.
  fs_.add_fault({.op = FileOp::kRead, .file_name = "a", .skip = 1, .times = 2});
  std::vector<bool> a_ok;
  for (int i = 0; i < 5; ++i) {
    a_ok.push_back(fs_.read_file(tmp_ / "a", 10).has_value());
    EXPECT_TRUE(fs_.read_file(tmp_ / "b", 10).has_value());
  }
  EXPECT_EQ(a_ok, (std::vector<bool>{true, false, false, true, true}));
}

TEST_F(FaultInjectingFileSystemTest, FaultedCallsChangeNothing) {
  write_all(tmp_ / "from", "new");
  write_all(tmp_ / "to", "old");
  // No kind is given, so the fault fails with the default kOther, as checked below; "to" is the
  // destination of the replace, and "copy" that of the copy.
  fs_.add_fault({.op = FileOp::kReplace, .file_name = "to"});
  fs_.add_fault({.op = FileOp::kCopy, .file_name = "copy"});
  fs_.add_fault({.op = FileOp::kCreate, .file_name = "created", .kind = FileErrorKind::kNoSpace});
  auto replaced = fs_.replace_file(tmp_ / "from", tmp_ / "to");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().kind, FileErrorKind::kOther);
  EXPECT_EQ(read_all(tmp_ / "to"), "old");
  EXPECT_EQ(read_all(tmp_ / "from"), "new");
  EXPECT_FALSE(fs_.copy_file(tmp_ / "from", tmp_ / "copy").has_value());
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "copy"));
  auto created = fs_.create_file(tmp_ / "created");
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind, FileErrorKind::kNoSpace);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "created"));

  // The replace, copy and create calls give the three entries, the replace first.
  ASSERT_EQ(fs_.calls().size(), 3u);
  EXPECT_TRUE(fs_.calls()[0].failed);
  EXPECT_EQ(fs_.calls()[0].op, FileOp::kReplace);
}

TEST_F(FaultInjectingFileSystemTest, FailsWritesSyncsAndClosesOfOpenedFiles) {
  // Faults are cleared each round, so only the current operation fails; "f" is created anew each
  // time, and create itself is never faulted here.
  for (FileOp op : {FileOp::kWrite, FileOp::kSync, FileOp::kClose}) {
    SCOPED_TRACE(file_op_name(op));
    fs_.clear_faults();
    fs_.add_fault({.op = op, .file_name = "f"});
    auto file = fs_.create_file(tmp_ / "f");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ((*file)->write("x").has_value(), op != FileOp::kWrite);
    EXPECT_EQ((*file)->sync().has_value(), op != FileOp::kSync);
    EXPECT_EQ((*file)->close().has_value(), op != FileOp::kClose);
  }
}

TEST_F(FaultInjectingFileSystemTest, AFullDiskWritesWhatFitsAndStops) {
  // Five bytes of budget: the 10-byte write lands its first five bytes, the close still succeeds,
  // and the budget is then 0, so the following copy fails at once with kNoSpace.
  fs_.set_free_space(5);
  auto file = fs_.create_file(tmp_ / "f");
  ASSERT_TRUE(file.has_value());
  auto written = (*file)->write("0123456789");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, FileErrorKind::kNoSpace);
  ASSERT_TRUE((*file)->close().has_value());
  EXPECT_EQ(read_all(tmp_ / "f"), "01234");

  write_all(tmp_ / "src", "some bytes");
  auto copied = fs_.copy_file(tmp_ / "src", tmp_ / "dst");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind, FileErrorKind::kNoSpace);

  // Lifting the limit lets the same copy succeed over the empty destination the failed copy left.
  fs_.set_free_space(std::nullopt);
  EXPECT_TRUE(fs_.copy_file(tmp_ / "src", tmp_ / "dst").has_value());
  EXPECT_EQ(read_all(tmp_ / "dst"), "some bytes");
}

TEST_F(FaultInjectingFileSystemTest, ClockCanBeFixedAndAdvanced) {
  fs_.set_clock(1000, 1);
  EXPECT_EQ(fs_.now_unix_ms(), 1000u);
  EXPECT_EQ(fs_.now_unix_ms(), 1001u);
  fs_.set_clock(std::nullopt);
  // Back on the real clock, the value is only checked against a lower bound.
  EXPECT_GT(fs_.now_unix_ms(), 1'600'000'000'000u);
}

}  // namespace
}  // namespace sayloom::platform::testing
