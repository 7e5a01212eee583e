#include "platform/linux/data_folder_lock_flock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"

extern char** environ;

namespace sayloom::platform {
namespace {

using testing::TempFolder;
using Claim = DataFolderLock::Claim;

constexpr std::uint32_t kMode = 0700;

// What a claim on `folder` gives in a process of its own, as a second start of the program
// would see it.
Claim claim_in_other_process(const std::filesystem::path& folder) {
  const pid_t child = ::fork();
  if (child == 0) {
    DataFolderLockFlock lock(folder, kMode);
    const auto claim = lock.claim();
    ::_exit(!claim ? 2 : *claim == Claim::Taken ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "the claim failed in the other process";
  return WEXITSTATUS(status) == 0 ? Claim::Taken : Claim::HeldByAnother;
}

TEST(DataFolderLockFlockTest, MakesAMissingFolderAndHoldsItAgainstOtherProcessesUntilItEnds) {
  TempFolder temp;
  const std::filesystem::path folder = temp / "data/dev.mardenlo.sayloom";
  auto lock = std::make_unique<DataFolderLockFlock>(folder, kMode);
  ASSERT_EQ(lock->claim(), Claim::Taken);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(testing::permission_bits(folder), 0700u);
  EXPECT_EQ(testing::permission_bits(temp / "data"), 0700u);
  // Nothing is written into the folder: the store's files are all it ever holds.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // Claiming again in the holding process keeps the lock.
  EXPECT_EQ(lock->claim(), Claim::Taken);

  EXPECT_EQ(claim_in_other_process(folder), Claim::HeldByAnother);
  EXPECT_EQ(DataFolderLockFlock(folder, kMode).claim(), Claim::HeldByAnother);

  lock.reset();
  EXPECT_EQ(claim_in_other_process(folder), Claim::Taken);
  EXPECT_EQ(DataFolderLockFlock(folder, kMode).claim(), Claim::Taken);
}

TEST(DataFolderLockFlockTest, EveryPathToTheSameFolderIsTheSameLock) {
  TempFolder temp;
  const std::filesystem::path folder = temp / "data";
  std::filesystem::create_directories(folder);
  // The user may keep the data folder elsewhere behind a link; the store follows it too.
  std::filesystem::create_directory_symlink(folder, temp / "link");
  DataFolderLockFlock lock(folder, kMode);
  ASSERT_EQ(lock.claim(), Claim::Taken);
  for (const std::filesystem::path& alias :
       {temp / "link", temp / "data/", temp / "data/./", temp / "link/../data"}) {
    SCOPED_TRACE(alias.string());
    EXPECT_EQ(claim_in_other_process(alias), Claim::HeldByAnother);
  }
}

TEST(DataFolderLockFlockTest, APathThatIsNoFolderIsAnErrorNotAnotherHolder) {
  TempFolder temp;
  testing::write_all(temp / "file", "x");
  for (const std::filesystem::path& path : {temp / "file", temp / "file/data"}) {
    SCOPED_TRACE(path.string());
    DataFolderLockFlock lock(path, kMode);
    const auto claim = lock.claim();
    ASSERT_FALSE(claim.has_value());
    EXPECT_NE(claim.error().find(path.string()), std::string::npos) << claim.error();
  }
}

TEST(DataFolderLockFlockTest, AProgramStartedByTheHolderDoesNotKeepTheLockAfterIt) {
  TempFolder temp;
  const std::filesystem::path folder = temp / "data";
  auto lock = std::make_unique<DataFolderLockFlock>(folder, kMode);
  ASSERT_EQ(lock->claim(), Claim::Taken);
  // A program the holder starts (a web process, a settings program) outlives nothing of ours:
  // it must not inherit the lock.
  pid_t child = 0;
  std::vector<char*> argv = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv.data(), environ), 0);
  lock.reset();
  EXPECT_EQ(claim_in_other_process(folder), Claim::Taken);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace sayloom::platform
