#pragma once

// An HTTPS client that records each request and plays back a scripted reply, honouring the
// request's head callback, body cap and body sink the way the real client does.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace sayloom::platform {

struct RecordedPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::vector<std::uint8_t> data;
};

// A copy of everything a request carried, with the options of the client that sent it.
struct RecordedRequest {
  HttpClientOptions options;
  std::string method;
  std::string url;
  std::string bearer_token;
  std::vector<HttpHeader> headers;
  std::optional<std::vector<std::uint8_t>> raw_body;
  std::vector<RecordedPart> multipart;
  std::size_t max_body_bytes = 0;
  bool has_cancel_flag = false;
};

// What the far end and the transport do with one request. With `head_received` false the
// exchange fails before any reply (`error` says how); otherwise the head with `status` arrives
// and then `body`, after which `error` (if any) ends the body read.
struct FakeReply {
  bool head_received = true;
  int status = 200;
  std::string body;
  HttpErrorKind error = HttpErrorKind::kNone;
};

class FakeHttpClientFactory;

// Test thread only.
class FakeHttpClient final : public HttpClient {
 public:
  FakeHttpClient(FakeHttpClientFactory& factory, const HttpClientOptions& options)
      : factory_(factory), options_(options) {}
  HttpResponse send(const HttpRequest& request) override;

 private:
  FakeHttpClientFactory& factory_;
  HttpClientOptions options_;
};

// Test thread only.
class FakeHttpClientFactory final : public HttpClientFactory {
 public:
  std::expected<std::unique_ptr<HttpClient>, std::string> create_client(
      const HttpClientOptions& options) override;

  // When set, create_client fails with this text.
  std::optional<std::string> create_error;
  // Called for each request; the default answers 200 with an empty JSON object.
  std::function<FakeReply(const RecordedRequest&)> respond;
  // Runs just before a request is answered (to change the world while it is "on its way").
  std::function<void()> while_sending;
  int clients_created = 0;
  std::vector<RecordedRequest> requests;
};

}  // namespace sayloom::platform
