// The end-to-end test build of the program sends its HTTPS requests to the tests' local stand-in
// server: the addresses stay as the program writes them, only the connection goes to
// SAYLOOM_E2E_CONNECT_TO ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", several joined by ";")
// and the stand-in's certificate authority SAYLOOM_E2E_CA_FILE is trusted. Never linked into
// the program itself.

#include <cstdlib>
#include <string>

#include "app/http_factory.h"
#include "platform/linux/http_client_curl.h"

namespace sayloom::app {

std::shared_ptr<platform::HttpClientFactory> program_http_factory() {
  const char* connect_to = std::getenv("SAYLOOM_E2E_CONNECT_TO");
  const char* ca_file = std::getenv("SAYLOOM_E2E_CA_FILE");
  if (connect_to == nullptr || ca_file == nullptr) {
    return std::make_shared<platform::HttpClientFactoryCurl>();
  }
  platform::CurlTestConfig config;
  std::string entries = connect_to;
  std::size_t start = 0;
  while (start <= entries.size()) {
    std::size_t end = entries.find(';', start);
    if (end == std::string::npos) {
      end = entries.size();
    }
    if (end > start) {
      config.connect_to.push_back(entries.substr(start, end - start));
    }
    start = end + 1;
  }
  config.ca_file = ca_file;
  return platform::HttpClientFactoryCurl::for_tests(std::move(config));
}

}  // namespace sayloom::app
