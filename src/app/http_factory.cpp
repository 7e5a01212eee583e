/*
 * Each call hands out a new curl-based HTTP client factory behind a shared pointer.
 */
#include "app/http_factory.h"

#include "platform/linux/http_client_curl.h"

namespace sayloom::app {

std::shared_ptr<platform::HttpClientFactory> program_http_factory() {
  return std::make_shared<platform::HttpClientFactoryCurl>();
}

}  // namespace sayloom::app
