#pragma once

// One program per data folder: the running program holds a lock on its data folder for its
// whole life, so that a second program that could not hand over to it (the single-instance
// channel was out of reach) never loads or saves the same store beside it.
// Backend: linux/data_folder_lock_flock.h.

#include <expected>
#include <string>

namespace sayloom::platform {

// Owned by the thread that starts the program; taken once, before the store is opened.
class DataFolderLock {
 public:
  enum class Claim {
    Taken,          // this process now holds the folder until it ends
    HeldByAnother,  // another running process holds it: leave the folder alone
  };
  virtual ~DataFolderLock() = default;

  // Takes the lock without waiting. An error means the lock could not be tried at all (the
  // folder cannot be made or opened, or the file system refuses locks); it never means that
  // another process holds it.
  virtual std::expected<Claim, std::string> claim() = 0;
};

}  // namespace sayloom::platform
