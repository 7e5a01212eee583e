#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The GTK test program (tests/target_app) as a child process, steered through its standard
// input. Test thread only.
namespace sayloom::target_test {

class TargetAppProcess {
 public:
  // Starts the program with these arguments (e.g. {"--focus", "multi"}).
  explicit TargetAppProcess(std::vector<std::string> arguments = {});
  ~TargetAppProcess();
  TargetAppProcess(const TargetAppProcess&) = delete;
  TargetAppProcess& operator=(const TargetAppProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Sends one command line and waits for the program's answer ("ok" on success).
  std::string command(const std::string& line);
  // Ends the program (asks, then kills) and waits for it.
  void stop();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
};

// Path of the test program, from the build.
std::string target_app_path();

// Polls `done` every 10 ms until it holds or `timeout` passes; answers whether it held.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace sayloom::target_test
