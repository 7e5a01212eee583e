#pragma once

// Single instance through a Unix socket file in a folder only this user can enter: the user's
// runtime folder ($XDG_RUNTIME_DIR) when it is a private folder of ours, else a private folder
// of ours in the temporary folder. The first process takes a lock file beside the socket for
// its whole life, binds and listens; a later one finds the lock taken, connects, checks that
// the listener runs as the same user, hands over its arguments and working folder and ends.
//
// Every name lives inside a folder whose owner and mode are checked, so another user can
// neither take a name first nor listen in our place; both ends check the peer's user anyway.
// The lock dies with its process, so a socket file left by a crash is removed by the next start;
// but a socket that still answers is never removed, even by a start that won the lock: the lock
// file may have been deleted under the running instance (cleaners of old files in /tmp do),
// and that start then hands over like any other.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.h"

namespace sayloom::platform {

// UI thread only (its listener runs on the default GLib main context).
class SingleInstanceUnixSocket final : public SingleInstance {
 public:
  // Where the socket may go. place_for() reads it from the environment; tests build their own.
  struct Place {
    // The socket's file name; the lock file is this name with ".lock" appended. Tells data
    // folders apart (two data folders, as the tests use, are two separate programs); every
    // spelling of one folder (a link, "..") gives the same name.
    std::string socket_name;
    // $XDG_RUNTIME_DIR, when it is set.
    std::optional<std::filesystem::path> runtime_dir;
    // The fallback: the folder `fallback_name` inside `fallback_parent` (the temporary folder),
    // created 0700 when missing.
    std::filesystem::path fallback_parent;
    std::string fallback_name;
  };

  static Place place_for(std::string_view identifier, const std::filesystem::path& data_dir);

  explicit SingleInstanceUnixSocket(Place place);
  ~SingleInstanceUnixSocket() override;
  SingleInstanceUnixSocket(const SingleInstanceUnixSocket&) = delete;
  SingleInstanceUnixSocket& operator=(const SingleInstanceUnixSocket&) = delete;

  std::expected<Role, std::string> claim(const SecondStart& self,
                                         SecondStartHandler handler) override;
  std::string notice() const override { return notice_; }

  // The folder in use after a claim (for messages and tests); empty before.
  const std::filesystem::path& folder() const { return folder_path_; }

 private:
  struct Connection;
  struct Callbacks;
  enum class Outcome {
    Done,          // a running instance took the hand-over
    NotListening,  // nothing listens on the socket
    TurnedAway,    // a running instance closed the connection unanswered (too many at once)
  };

  std::expected<void, std::string> open_folder();
  std::expected<void, std::string> listen_here();
  std::expected<Outcome, std::string> hand_over(const SecondStart& self);
  std::string address() const;
  void release_lock();
  void finish(Connection* connection);

  Place place_;
  std::string notice_;
  std::filesystem::path folder_path_;
  int folder_fd_ = -1;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned listen_watch_ = 0;
  SecondStartHandler handler_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
};

}  // namespace sayloom::platform
