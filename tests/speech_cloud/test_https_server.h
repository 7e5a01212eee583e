#pragma once

// Starts https_test_server.py for a test suite and reads what it recorded.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/http_client_curl.h"

namespace sayloom::testing {

struct RecordedPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::vector<std::uint8_t> data;
};

struct ServerRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::vector<std::uint8_t> body;
  std::vector<RecordedPart> parts;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// Test thread only.
class TestHttpsServer {
 public:
  static std::expected<std::unique_ptr<TestHttpsServer>, std::string> start();
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  int port() const { return port_; }
  std::filesystem::path ca_file() const { return folder_ / "ca.pem"; }

  // Replaces the reply table (see https_test_server.py) for the following requests.
  void set_replies(const std::string& json) const;
  // Every request answered so far, oldest first; forgets them.
  std::vector<ServerRequest> take_requests();
  // Whether a request has arrived since the last take_requests(). Any thread, while the test
  // thread is not taking requests.
  bool request_arrived() const;
  // Lets go the replies that "hold" for `name`. Any thread.
  void release(const std::string& name) const;

  // Sends the test host names to this server; with `trust_ca` the test authority is the only
  // trusted root, without it the system's roots are (which do not know the server).
  platform::CurlTestConfig routing(bool trust_ca = true) const;

 private:
  TestHttpsServer() = default;

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  int taken_ = 0;
};

}  // namespace sayloom::testing
