#pragma once

// One running program per user and data folder: a second start hands its arguments and
// working folder to the first and ends. Backend: linux/single_instance_unix_socket.h.

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace sayloom::platform {

struct SecondStart {
  std::vector<std::string> args;
  std::string working_dir;
};
using SecondStartHandler = std::function<void(SecondStart start)>;

// Owned by the UI thread.
class SingleInstance {
 public:
  enum class Role {
    Primary,    // this process is the running instance and now listens for second starts
    HandedOver  // another instance of this user runs and has been told; this process should
                // end (code 0)
  };
  virtual ~SingleInstance() = default;

  // Claims the instance or hands over to the one that holds it. The handler is called on
  // the UI thread, once the event loop runs, for every later second start. Only a process of
  // the same user is ever handed over to.
  //
  // An error means no channel could be taken safely (for example another user holds a name
  // this user needs): the caller runs on as the only instance, without hearing of second
  // starts, and tells the user why. It never means another instance was told.
  virtual std::expected<Role, std::string> claim(const SecondStart& self,
                                                 SecondStartHandler handler) = 0;

  // Something the user should know although the claim succeeded (a private folder that was
  // not safe to use and what was used instead); empty when there is nothing to tell.
  virtual std::string notice() const { return {}; }
};

}  // namespace sayloom::platform
