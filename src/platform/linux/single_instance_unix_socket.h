#pragma once

// Single instance through an abstract Unix socket: the first process binds the name and
// listens; a later one finds the name taken, connects, hands over its arguments and working
// folder and ends. Abstract names vanish with their process, so a crash leaves nothing stale,
// and no message bus is needed.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/single_instance.h"

namespace sayloom::platform {

// UI thread only (its listener runs on the default GLib main context).
class SingleInstanceUnixSocket final : public SingleInstance {
 public:
  // `name` tells instances apart; see name_for().
  explicit SingleInstanceUnixSocket(std::string name);
  ~SingleInstanceUnixSocket() override;
  SingleInstanceUnixSocket(const SingleInstanceUnixSocket&) = delete;
  SingleInstanceUnixSocket& operator=(const SingleInstanceUnixSocket&) = delete;

  // One instance per user and data folder: abstract socket names are shared by every user
  // of the machine, and two data folders (as the tests use) are two separate programs.
  static std::string name_for(std::string_view identifier, const std::filesystem::path& data_dir);

  std::expected<Role, std::string> claim(const SecondStart& self,
                                         SecondStartHandler handler) override;

 private:
  struct Connection;
  struct Callbacks;

  std::expected<bool, std::string> try_listen();
  std::expected<bool, std::string> try_hand_over(const SecondStart& self);
  void finish(Connection* connection);

  std::string name_;
  int listen_fd_ = -1;
  unsigned listen_watch_ = 0;
  SecondStartHandler handler_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
};

}  // namespace sayloom::platform
