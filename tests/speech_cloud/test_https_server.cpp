/*
 * Runs a Python HTTPS test server as a child process and exchanges everything with it through a
 * temporary folder. start() makes the folder, spawns python3 with the script and the folder, and
 * waits for the port line on the child's standard output. Tests then write the reply table with
 * set_replies(), create release files with release(), and read the numbered request-N.json files
 * found there with take_requests(), which counts them in taken_. routing() points curl's
 * connections for the fixed host names at the local port. The destructor ends the child by closing
 * its standard input, then removes the folder.
 */
#include "test_https_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <simdjson.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace sayloom::testing {
namespace {

constexpr const char* kHostNames[] = {"api.groq.com", "koreacentral.stt.speech.microsoft.com",
                                      "test.sayloom.invalid"};

// Reads two hex digits per byte, e.g. "0aff" gives {0x0a, 0xff}; an odd final digit is dropped.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// A field that is absent or not a string gives nullopt rather than an error.
std::optional<std::string> optional_text(simdjson::dom::element value) {
  std::string_view text;
  if (value.get(text) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return std::string(text);
}

}  // namespace

std::optional<std::string> ServerRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Lengths are compared first, so "Host" does not match "Hostname"; the first match in received
    // order wins.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<TestHttpsServer>, std::string> TestHttpsServer::start() {
  std::unique_ptr<TestHttpsServer> server(new TestHttpsServer());
  std::string pattern = (std::filesystem::temp_directory_path() / "sayloom-https-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(std::string("mkdtemp failed"));
  }
  server->folder_ = pattern;
  // A catch-all table (status 200, body "{}") is in place before the child is spawned.
  server->set_replies(R"({"*": {"status": 200, "body": "{}"}})");

  int to_child[2];
  int from_child[2];
  // O_CLOEXEC keeps stray pipe ends out of the child; adddup2 gives it plain copies on its
  // standard input and output.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    return std::unexpected(std::string("pipe failed"));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  const std::string log = (server->folder_ / "server.log").string();
  // The child's standard error goes to server.log in the folder, which the failure messages below
  // name.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string script = SAYLOOM_HTTPS_TEST_SERVER;
  const std::string folder = server->folder_.string();
  char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                  const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copies of the child's ends lets read() return 0 once the child exits, and
  // lets the child see end of input when stdin_fd_ closes.
  close(to_child[0]);
  close(from_child[1]);
  server->stdin_fd_ = to_child[1];
  server->stdout_fd_ = from_child[0];
  // Each early return still runs the destructor through the unique_ptr, which removes the folder.
  if (spawned != 0) {
    return std::unexpected(std::string("python3 could not be started"));
  }
  server->pid_ = pid;

  // The port line comes once the certificates exist and the socket listens.
  std::string line;
  pollfd waiting{server->stdout_fd_, POLLIN, 0};
  // A read may deliver part of the line, so bytes accumulate until a newline; each wait lasts at
  // most 20 s.
  while (line.find('\n') == std::string::npos) {
    if (poll(&waiting, 1, 20'000) != 1) {
      return std::unexpected(std::string("the test server did not start; see ") + log);
    }
    char buffer[64];
    const ssize_t got = read(server->stdout_fd_, buffer, sizeof buffer);
    if (got <= 0) {
      return std::unexpected(std::string("the test server ended; see ") + log);
    }
    line.append(buffer, static_cast<std::size_t>(got));
  }
  // atoi stops at the newline, e.g. "43817\n" gives 43817.
  server->port_ = std::atoi(line.c_str());
  return server;
}

TestHttpsServer::~TestHttpsServer() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);  // the server ends when its standard input closes
  }
  if (pid_ > 0) {
    int status = 0;
    // Polls up to 100 times, 20 ms apart (about 2 s), before falling back to SIGKILL.
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      usleep(20'000);
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void TestHttpsServer::set_replies(const std::string& json) const {
  // Writing a temporary file and then renaming it means a reader of replies.json sees either the
  // old table or the new one whole, never a partial one.
  const std::filesystem::path temporary = folder_ / "replies.json.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << json;
  }
  std::filesystem::rename(temporary, folder_ / "replies.json");
}

bool TestHttpsServer::request_arrived() const {
  // taken_ + 1 names the first file that take_requests() has not yet consumed.
  return std::filesystem::exists(folder_ / ("request-" + std::to_string(taken_ + 1) + ".json"));
}

void TestHttpsServer::release(const std::string& name) const {
  // Creates or empties the file; only its presence matters.
  std::ofstream(folder_ / name, std::ios::binary | std::ios::trunc).close();
}

std::vector<ServerRequest> TestHttpsServer::take_requests() {
  std::vector<ServerRequest> requests;
  simdjson::dom::parser parser;
  for (;;) {
    const std::filesystem::path path =
        folder_ / ("request-" + std::to_string(taken_ + 1) + ".json");
    if (!std::filesystem::exists(path)) {
      break;
    }
    // Counted before parsing, so an unparsable file ends this batch and is skipped by the next
    // call. Example: with taken_ at 2 and files 3 and 4 present, the call returns two requests and
    // leaves taken_ at 4.
    ++taken_;
    simdjson::dom::element entry;
    if (parser.load(path.string()).get(entry) != simdjson::SUCCESS) {
      break;
    }
    ServerRequest request;
    request.method = std::string(std::string_view(entry["method"]));
    request.path = std::string(std::string_view(entry["path"]));
    for (simdjson::dom::element pair : simdjson::dom::array(entry["headers"])) {
      request.headers.emplace_back(std::string(std::string_view(pair.at(0))),
                                   std::string(std::string_view(pair.at(1))));
    }
    request.body = from_hex(std::string_view(entry["body_hex"]));
    simdjson::dom::array parts;
    // "parts" is optional; a request without it keeps an empty list.
    if (entry["parts"].get(parts) == simdjson::SUCCESS) {
      for (simdjson::dom::element part : parts) {
        request.parts.push_back(RecordedPart{
            std::string(std::string_view(part["name"])), optional_text(part["filename"]),
            optional_text(part["content_type"]), from_hex(std::string_view(part["data_hex"]))});
      }
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

platform::CurlTestConfig TestHttpsServer::routing(bool trust_ca) const {
  platform::CurlTestConfig config;
  for (const char* host : kHostNames) {
    config.connect_to.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(port_));
  }
  if (trust_ca) {
    config.ca_file = ca_file().string();
  }
  return config;
}

}  // namespace sayloom::testing
