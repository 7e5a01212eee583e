#pragma once

// The HTTPS client on libcurl.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace sayloom::platform {

// Where tests send requests instead: the addresses stay as the program writes them, only the
// connection goes elsewhere and the test's own certificate authority is trusted. Set by test
// code alone; the program never builds one.
struct CurlTestConfig {
  // CURLOPT_CONNECT_TO entries, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT".
  std::vector<std::string> connect_to;
  // A PEM file of trusted roots used in place of the system's.
  std::string ca_file;
};

// One libcurl easy handle. Owned by the thread that calls send().
class HttpClientCurl final : public HttpClient {
 public:
  ~HttpClientCurl() override;
  HttpClientCurl(const HttpClientCurl&) = delete;
  HttpClientCurl& operator=(const HttpClientCurl&) = delete;

  static std::expected<std::unique_ptr<HttpClientCurl>, std::string> create(
      const HttpClientOptions& options, std::optional<CurlTestConfig> test_config);

  HttpResponse send(const HttpRequest& request) override;

 private:
  struct Transfer;
  struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };

  HttpClientCurl(CURL* easy, const HttpClientOptions& options,
                 std::optional<CurlTestConfig> test_config);

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user_data);
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user_data);
  static int on_progress(void* user_data, curl_off_t download_total, curl_off_t download_now,
                         curl_off_t upload_total, curl_off_t upload_now);
  static std::size_t on_read_part(char* buffer, std::size_t size, std::size_t count,
                                  void* user_data);
  static int on_seek_part(void* user_data, curl_off_t offset, int origin);

  std::unique_ptr<CURL, EasyCleanup> easy_;
  HttpClientOptions options_;
  std::optional<CurlTestConfig> test_config_;
};

// Builds HttpClientCurl clients. Set up once on the main thread before other threads start
// (libcurl's global initialisation is not safe to race); create_client() may then be called from
// any thread.
class HttpClientFactoryCurl final : public HttpClientFactory {
 public:
  HttpClientFactoryCurl();
  // A factory whose clients follow `config`; for tests only.
  static std::unique_ptr<HttpClientFactoryCurl> for_tests(CurlTestConfig config);

  std::expected<std::unique_ptr<HttpClient>, std::string> create_client(
      const HttpClientOptions& options) override;

 private:
  std::optional<CurlTestConfig> test_config_;
};

}  // namespace sayloom::platform
