#include "platform/linux/http_client_curl.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

namespace sayloom::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Header lists may carry an API key: wipe each entry before libcurl frees it.
struct SlistFree {
  void operator()(curl_slist* list) const {
    for (curl_slist* node = list; node != nullptr; node = node->next) {
      if (node->data != nullptr) {
        explicit_bzero(node->data, std::strlen(node->data));
      }
    }
    curl_slist_free_all(list);
  }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// Appends `line` and wipes the caller's copy; false when libcurl could not take it.
bool append_line(Slist& list, std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  explicit_bzero(line.data(), line.size());
  if (grown == nullptr) {
    return false;
  }
  list.release();
  list.reset(grown);
  return true;
}

// A header line is built from these; a CR, LF or NUL would let a value start a header of its
// own.
bool is_safe_header_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() &&
         strncasecmp(url.data(), kScheme.data(), kScheme.size()) == 0;
}

// libcurl follows the Location header of any 3xx reply when following is on.
bool is_redirect_status(long status) {
  return status >= 300 && status < 400;
}

HttpResponse refused(HttpErrorKind kind, std::string detail) {
  HttpResponse response;
  response.error = kind;
  response.error_detail = std::move(detail);
  return response;
}

}  // namespace

// What one send() shares with libcurl's callbacks. They all run inside curl_easy_perform on the
// calling thread.
struct HttpClientCurl::Transfer {
  const HttpRequest* request = nullptr;
  const HttpClientOptions* options = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  std::size_t body_bytes = 0;
  bool location_seen = false;
  bool too_large = false;
  bool stopped = false;
  bool cancelled = false;
  bool timed_out = false;
  // The operation time-out counts from the end of the TLS handshake; before that the connect
  // time-out is in charge.
  bool connected = false;
  Clock::time_point last_progress = Clock::now();
  curl_off_t last_download = 0;
  curl_off_t last_upload = 0;
};

namespace {

// Read position in one caller-owned multipart body.
struct PartCursor {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
};

}  // namespace

HttpClientCurl::HttpClientCurl(CURL* easy, const HttpClientOptions& options,
                               std::optional<CurlTestConfig> test_config)
    : easy_(easy), options_(options), test_config_(std::move(test_config)) {}

HttpClientCurl::~HttpClientCurl() = default;

std::expected<std::unique_ptr<HttpClientCurl>, std::string> HttpClientCurl::create(
    const HttpClientOptions& options, std::optional<CurlTestConfig> test_config) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    return std::unexpected(std::string("curl_easy_init failed"));
  }
  return std::unique_ptr<HttpClientCurl>(new HttpClientCurl(easy, options, std::move(test_config)));
}

std::size_t HttpClientCurl::on_write(char* data, std::size_t size, std::size_t count,
                                     void* user_data) {
  auto& transfer = *static_cast<Transfer*>(user_data);
  const std::size_t length = size * count;
  transfer.last_progress = Clock::now();
  if (!transfer.response.head_received) {
    return length;  // the body of a redirect being followed
  }
  const HttpRequest& request = *transfer.request;
  if (length > request.max_body_bytes - transfer.body_bytes) {
    transfer.too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  transfer.body_bytes += length;
  if (request.on_body) {
    if (!request.on_body(std::string_view(data, length))) {
      transfer.stopped = true;
      return 0;
    }
    return length;
  }
  transfer.response.body.append(data, length);
  return length;
}

std::size_t HttpClientCurl::on_header(char* data, std::size_t size, std::size_t count,
                                      void* user_data) {
  auto& transfer = *static_cast<Transfer*>(user_data);
  const std::size_t length = size * count;
  transfer.last_progress = Clock::now();
  const std::string_view line(data, length);
  constexpr std::string_view kLocation = "location:";
  if (line.size() >= kLocation.size() &&
      strncasecmp(line.data(), kLocation.data(), kLocation.size()) == 0) {
    transfer.location_seen = true;
  }
  if (line != "\r\n" && line != "\n") {
    return length;
  }
  // The blank line ends one head. Informational heads and redirects that libcurl is about to
  // follow are not the reply the caller waits for.
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  const bool followed =
      transfer.options->max_redirects > 0 && is_redirect_status(status) && transfer.location_seen;
  transfer.location_seen = false;
  if (status < 200 || followed) {
    return length;
  }
  transfer.response.head_received = true;
  transfer.response.status = static_cast<int>(status);
  if (transfer.request->on_head && !transfer.request->on_head(transfer.response.status)) {
    transfer.stopped = true;
    return 0;
  }
  return length;
}

int HttpClientCurl::on_progress(void* user_data, curl_off_t /*download_total*/,
                                curl_off_t download_now, curl_off_t /*upload_total*/,
                                curl_off_t upload_now) {
  auto& transfer = *static_cast<Transfer*>(user_data);
  const HttpRequest& request = *transfer.request;
  if (request.cancel != nullptr && request.cancel->load(std::memory_order_relaxed)) {
    transfer.cancelled = true;
    return 1;
  }
  const Clock::time_point now = Clock::now();
  if (!transfer.connected) {
    curl_off_t handshake_done = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_APPCONNECT_TIME_T, &handshake_done);
    if (handshake_done <= 0) {
      return 0;
    }
    transfer.connected = true;
    transfer.last_progress = now;
  }
  if (download_now != transfer.last_download || upload_now != transfer.last_upload) {
    transfer.last_download = download_now;
    transfer.last_upload = upload_now;
    transfer.last_progress = now;
    return 0;
  }
  if (now - transfer.last_progress > transfer.options->operation_timeout) {
    transfer.timed_out = true;
    return 1;
  }
  return 0;
}

std::size_t HttpClientCurl::on_read_part(char* buffer, std::size_t size, std::size_t count,
                                         void* user_data) {
  auto& cursor = *static_cast<PartCursor*>(user_data);
  const std::size_t length = std::min(size * count, cursor.data.size() - cursor.offset);
  std::memcpy(buffer, cursor.data.data() + cursor.offset, length);
  cursor.offset += length;
  return length;
}

int HttpClientCurl::on_seek_part(void* user_data, curl_off_t offset, int origin) {
  auto& cursor = *static_cast<PartCursor*>(user_data);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > cursor.data.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  cursor.offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

HttpResponse HttpClientCurl::send(const HttpRequest& request) {
  if (!is_https_url(request.url)) {
    return refused(HttpErrorKind::kInvalid, "only https addresses are allowed");
  }
  if (request.raw_body && !request.multipart.empty()) {
    return refused(HttpErrorKind::kInvalid, "a request has at most one body");
  }
  if (!is_safe_header_text(request.bearer_token) || !is_safe_header_text(request.method)) {
    return refused(HttpErrorKind::kInvalid, "line break in a header");
  }
  for (const HttpHeader& header : request.headers) {
    if (header.name.empty() || header.name.find(':') != std::string::npos ||
        !is_safe_header_text(header.name) || !is_safe_header_text(header.value)) {
      return refused(HttpErrorKind::kInvalid, "malformed header");
    }
  }

  CURL* easy = easy_.get();
  curl_easy_reset(easy);
  Transfer transfer;
  transfer.request = &request;
  transfer.options = &options_;
  transfer.easy = easy;
  char error_buffer[CURL_ERROR_SIZE] = {};

  Slist headers;
  bool headers_ok = true;
  if (!request.bearer_token.empty()) {
    std::string line = "Authorization: Bearer " + request.bearer_token;
    headers_ok = append_line(headers, line);
  }
  for (const HttpHeader& header : request.headers) {
    std::string line = header.name + ": " + header.value;
    headers_ok = headers_ok && append_line(headers, line);
  }
  // libcurl would otherwise hold a large body back for a second waiting for "100 Continue".
  std::string no_expect = "Expect:";
  headers_ok = headers_ok && append_line(headers, no_expect);
  if (!headers_ok) {
    return refused(HttpErrorKind::kOther, "out of memory for headers");
  }

  std::unique_ptr<curl_mime, MimeFree> mime;
  std::vector<PartCursor> cursors(request.multipart.size());
  if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(easy));
    if (!mime) {
      return refused(HttpErrorKind::kMultipart, "curl_mime_init failed");
    }
    for (std::size_t i = 0; i < request.multipart.size(); ++i) {
      const MultipartPart& part = request.multipart[i];
      cursors[i].data = part.data;
      curl_mimepart* added = curl_mime_addpart(mime.get());
      bool ok = added != nullptr && curl_mime_name(added, part.name.c_str()) == CURLE_OK &&
                curl_mime_data_cb(added, static_cast<curl_off_t>(part.data.size()),
                                  &HttpClientCurl::on_read_part, &HttpClientCurl::on_seek_part,
                                  nullptr, &cursors[i]) == CURLE_OK;
      if (ok && part.file_name) {
        ok = curl_mime_filename(added, part.file_name->c_str()) == CURLE_OK;
      }
      if (ok && part.content_type) {
        ok = curl_mime_type(added, part.content_type->c_str()) == CURLE_OK;
      }
      if (!ok) {
        return refused(HttpErrorKind::kMultipart, "multipart part " + part.name);
      }
    }
  }

  bool set_ok = true;
  const auto set = [&](CURLoption option, auto value) {
    set_ok = set_ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);  // verbose output would print the authorisation header
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's own reply is not the server's head
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  if (options_.total_timeout) {
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout->count()));
  }
  if (options_.max_redirects > 0) {
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
  } else {
    set(CURLOPT_FOLLOWLOCATION, 0L);
  }
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_WRITEFUNCTION, &HttpClientCurl::on_write);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_HEADERFUNCTION, &HttpClientCurl::on_header);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_XFERINFOFUNCTION, &HttpClientCurl::on_progress);
  set(CURLOPT_XFERINFODATA, &transfer);
  set(CURLOPT_NOPROGRESS, 0L);
  if (mime) {
    set(CURLOPT_MIMEPOST, mime.get());
  } else if (request.raw_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.raw_body->size()));
    set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.raw_body->data()));
  } else if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  }
  // POST is what a body implies; any other verb is named as it is.
  if (request.method != "GET" && request.method != "POST") {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST" && !mime && !request.raw_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    set(CURLOPT_POSTFIELDS, "");
  }
  Slist connect_to;
  if (test_config_) {
    for (const std::string& entry : test_config_->connect_to) {
      std::string copy = entry;
      set_ok = set_ok && append_line(connect_to, copy);
    }
    set(CURLOPT_CONNECT_TO, connect_to.get());
    if (!test_config_->ca_file.empty()) {
      set(CURLOPT_CAINFO, test_config_->ca_file.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
  }
  if (!set_ok) {
    return refused(HttpErrorKind::kOther, "the transport refused an option");
  }

  const CURLcode code = curl_easy_perform(easy);
  HttpResponse response = std::move(transfer.response);
  // Nothing of the request may outlive this call inside the handle.
  curl_easy_reset(easy);
  if (code == CURLE_OK) {
    if (!response.head_received) {
      response.error = HttpErrorKind::kOther;
      response.error_detail = "no reply head";
    }
    return response;
  }
  if (transfer.timed_out || code == CURLE_OPERATION_TIMEDOUT) {
    response.error = HttpErrorKind::kTimeout;
  } else if (transfer.cancelled) {
    response.error = HttpErrorKind::kCancelled;
  } else if (transfer.too_large) {
    response.error = HttpErrorKind::kTooLarge;
  } else if (transfer.stopped) {
    response.error = HttpErrorKind::kStopped;
  } else {
    response.error = HttpErrorKind::kOther;
  }
  response.error_detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  if (transfer.timed_out) {
    response.error_detail = "no progress within the operation time-out";
  }
  return response;
}

HttpClientFactoryCurl::HttpClientFactoryCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unique_ptr<HttpClientFactoryCurl> HttpClientFactoryCurl::for_tests(CurlTestConfig config) {
  auto factory = std::make_unique<HttpClientFactoryCurl>();
  factory->test_config_ = std::move(config);
  return factory;
}

std::expected<std::unique_ptr<HttpClient>, std::string> HttpClientFactoryCurl::create_client(
    const HttpClientOptions& options) {
  auto client = HttpClientCurl::create(options, test_config_);
  if (!client) {
    return std::unexpected(client.error());
  }
  return std::unique_ptr<HttpClient>(std::move(*client));
}

}  // namespace sayloom::platform
