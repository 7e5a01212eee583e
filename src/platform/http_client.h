#pragma once

// A blocking HTTPS client: one request, one reply, on the calling thread. Only https addresses
// are accepted (redirects included) and the server's certificate is always verified.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom::platform {

// Time limits and redirect policy of one client.
struct HttpClientOptions {
  // Name resolution, TCP connect and TLS handshake together.
  std::chrono::milliseconds connect_timeout{15'000};
  // How long the exchange may go without any progress once connected: sending the body, waiting
  // for the reply's head and each wait for more of the body are each allowed this long.
  std::chrono::milliseconds operation_timeout{90'000};
  // A limit on the whole exchange, when one is wanted; none by default.
  std::optional<std::chrono::milliseconds> total_timeout;
  // 0: a 3xx reply is returned like any other status. Otherwise https redirects are followed up
  // to this many times.
  int max_redirects = 0;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body. `data` must stay valid until send() returns; it is
// streamed from there, not copied.
struct MultipartPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::span<const std::uint8_t> data;
};

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  // Sent as "Authorization: Bearer <token>" when not empty.
  std::string bearer_token;
  // In this order, after the authorisation header.
  std::vector<HttpHeader> headers;
  // At most one of the two bodies; `raw_body` must stay valid until send() returns.
  std::optional<std::span<const std::uint8_t>> raw_body;
  std::vector<MultipartPart> multipart;
  // A reply body longer than this fails with kTooLarge; nothing beyond it is kept.
  std::size_t max_body_bytes = 1 << 20;
  // Called once when the final head (status line and headers) has arrived, with its status;
  // returning false ends the exchange there without reading the body (error kStopped).
  std::function<bool(int status)> on_head;
  // When set, the body is handed over piece by piece instead of being collected (the cap still
  // applies); returning false ends the exchange (error kStopped).
  std::function<bool(std::string_view piece)> on_body;
  // When set, a raised flag ends the exchange at the next progress check (error kCancelled).
  const std::atomic<bool>* cancel = nullptr;
};

enum class HttpErrorKind {
  kNone,
  kTimeout,    // the connect, operation or total time-out ran out
  kCancelled,  // the request's cancel flag was raised
  kStopped,    // on_head or on_body asked to stop
  kTooLarge,   // the body is longer than max_body_bytes
  kMultipart,  // a multipart part could not be formed
  kInvalid,    // refused before sending: not an https address, a line break in a header
  kOther,      // name resolution, connection, TLS, protocol and every other failure
};

struct HttpResponse {
  // Whether the final head arrived; `status` is meaningful only then.
  bool head_received = false;
  int status = 0;
  // The body as far as it was read (empty when on_body took it).
  std::string body;
  HttpErrorKind error = HttpErrorKind::kNone;
  // The transport's own description, for diagnostics; never holds request headers or bodies.
  std::string error_detail;

  bool ok() const { return error == HttpErrorKind::kNone; }
};

// One client with fixed options. Each send() uses a connection of its own, closed when it
// returns. Owned by the thread that calls send().
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// Builds clients. May be shared between threads; create_client() is safe to call from any.
class HttpClientFactory {
 public:
  virtual ~HttpClientFactory() = default;
  // Fails only when the transport cannot be set up; the text is for diagnostics.
  virtual std::expected<std::unique_ptr<HttpClient>, std::string> create_client(
      const HttpClientOptions& options) = 0;
};

}  // namespace sayloom::platform
