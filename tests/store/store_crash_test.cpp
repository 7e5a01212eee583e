// A process that dies at any moment of a save must leave a state file that opens as the last
// saved document or the one before it, with a readable backup, never a damaged or lost one.
// The saving process here is a forked child killed with SIGKILL at random moments.

#include <corvane/defaults.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "platform/linux/file_system_posix.h"
#include "platform/testing/temp_folder.h"
#include "store/store.h"

namespace sayloom::store {
namespace {

// The document of save number `n`: its content follows from `n`, so a damaged or mixed-up
// file cannot pass for it. Sizes vary from a few kilobytes to about 400 KB, so a kill lands in
// every step of a save, the long writes included.
corvane::Document document_number(std::uint64_t n) {
  corvane::Document document = corvane::default_document();
  document.nextId = n;
  document.current.edited = "저장 " + std::to_string(n);
  document.current.raw.assign(static_cast<std::size_t>((n % 5) * 100'000), 'a' + n % 26);
  return document;
}

// The child: continues from what it finds on disk, saving documents in a loop and reporting
// each completed save's number on the pipe. Never returns.
[[noreturn]] void save_forever(const std::filesystem::path& folder, int report_fd) {
  platform::FileSystemPosix files;
  OpenedStore opened = open_store(files, folder);
  if (opened.store.blocked) {
    _exit(3);
  }
  for (std::uint64_t n = opened.document.nextId + 1;; ++n) {
    if (!save_document(opened.store, document_number(n))) {
      _exit(4);
    }
    if (::write(report_fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) {
      _exit(5);
    }
  }
}

int iterations_from_environment() {
  const char* value = std::getenv("SAYLOOM_STORE_CRASH_ITERATIONS");
  if (value != nullptr && std::atoi(value) > 0) {
    return std::atoi(value);
  }
  return 300;
}

TEST(StoreCrashTest, KilledSavesLeaveTheLastOrThePreviousDocument) {
  const int iterations = iterations_from_environment();
  const std::uint64_t seed = std::random_device{}();
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);
  platform::testing::TempFolder tmp;
  const auto folder = tmp / "store";
  platform::FileSystemPosix files;

  // Kills fall within the first three saves of each child or so, wherever a save's steps
  // lie on this machine's disk: the range follows the measured time of one save.
  const auto started = std::chrono::steady_clock::now();
  {
    const OpenedStore calibration = open_store(files, tmp / "calibration");
    for (std::uint64_t n = 1; n <= 5; ++n) {
      ASSERT_TRUE(save_document(calibration.store, document_number(n)).has_value());
    }
  }
  const auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count() /
                       5;
  std::uniform_int_distribution<long> delay_us(0, std::max<long>(2'000, 3 * save_us));
  std::uint64_t on_disk = 0;  // the number of the document on disk; 0: none saved yet
  std::uint64_t first_saved = 0;
  int kills_during_saves = 0;
  int state_temp_left = 0;
  int backup_temp_left = 0;

  for (int i = 0; i < iterations; ++i) {
    SCOPED_TRACE(::testing::Message() << "round " << i << ", seed " << seed);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      save_forever(folder, fds[1]);
    }
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the saving child ended by itself with status " << status;

    // The child continues from the document on disk, or from the default document's number
    // when nothing is saved yet: its first save is the number after that one.
    const std::uint64_t continued_from =
        on_disk == 0 ? corvane::default_document().nextId : on_disk;
    std::uint64_t last_reported = continued_from;
    std::uint64_t n = 0;
    while (::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
      last_reported = n;
    }
    ::close(fds[0]);

    state_temp_left += std::filesystem::exists(folder / "state.tmp");
    backup_temp_left += std::filesystem::exists(folder / "backup.tmp");

    // The save that was running may or may not have reached its final rename.
    const OpenedStore opened = open_store(files, folder);
    const std::uint64_t found = opened.document.nextId;
    if (on_disk == 0 && last_reported == continued_from && opened.status == kStatusNewWorkspace) {
      continue;  // killed before the first save got anywhere
    }
    ASSERT_EQ(opened.status, kStatusSaved);
    ASSERT_TRUE(found == last_reported || found == last_reported + 1)
        << "found document " << found << ", last reported save " << last_reported;
    ASSERT_EQ(opened.document, document_number(found));
    if (found != last_reported) {
      ++kills_during_saves;
    }

    // The backup, once there is one, is the document before the current one, or the current
    // one when the kill fell between the backup's rotation and the state file's replacement.
    const auto backup = read_json_file(files, folder / "state.backup.json");
    if (first_saved == 0) {
      first_saved = found;
    }
    if (found > first_saved) {
      ASSERT_TRUE(backup.has_value()) << "no readable backup beside document " << found;
      ASSERT_TRUE(backup->nextId + 1 == found || backup->nextId == found)
          << "backup " << backup->nextId << " beside document " << found;
      ASSERT_EQ(*backup, document_number(backup->nextId));
    }
    on_disk = found;
  }
  // Where the kills fell, to show that they reach every step of a save.
  std::printf(
      "%d kills, %llu documents saved; left behind: state.tmp %d times, backup.tmp %d times; "
      "%d kills between a save's last rename and its report; one save took %ld us\n",
      iterations, static_cast<unsigned long long>(on_disk), state_temp_left, backup_temp_left,
      kills_during_saves, static_cast<long>(save_us));
}

}  // namespace
}  // namespace sayloom::store
