/*
 * Implements the fake HTTP pair. The factory hands out clients that all write back into it. Each
 * client's send first copies the request into the factory's list, then asks the factory's respond
 * hook for a scripted reply. It plays that reply through the request's head callback, body cap and
 * body sink in that order, so a test sees the same stop, too-large and read-error outcomes as with
 * the real client.
 */
#include "platform/testing/fake_http_client.h"

namespace sayloom::platform {

std::expected<std::unique_ptr<HttpClient>, std::string> FakeHttpClientFactory::create_client(
    const HttpClientOptions& options) {
  // A set create_error fails every creation and leaves clients_created unchanged.
  if (create_error) {
    return std::unexpected(*create_error);
  }
  ++clients_created;
  return std::make_unique<FakeHttpClient>(*this, options);
}

HttpResponse FakeHttpClient::send(const HttpRequest& request) {
  RecordedRequest recorded;
  recorded.options = options_;
  recorded.method = request.method;
  recorded.url = request.url;
  recorded.bearer_token = request.bearer_token;
  recorded.headers = request.headers;
  if (request.raw_body) {
    recorded.raw_body.emplace(request.raw_body->begin(), request.raw_body->end());
  }
  for (const MultipartPart& part : request.multipart) {
    recorded.multipart.push_back(RecordedPart{
        part.name, part.file_name, part.content_type, {part.data.begin(), part.data.end()}});
  }
  recorded.max_body_bytes = request.max_body_bytes;
  recorded.has_cancel_flag = request.cancel != nullptr;
  factory_.requests.push_back(recorded);

  // The hook runs after the request is recorded, so it can already find it in requests, and before
  // respond is asked.
  if (factory_.while_sending) {
    factory_.while_sending();
  }
  // Without a respond hook every request gets a received head, status 200 and the body {}.
  const FakeReply reply =
      factory_.respond ? factory_.respond(recorded) : FakeReply{true, 200, "{}"};
  HttpResponse response;
  if (!reply.head_received) {
    // A failure before the head with error left at kNone still reports kOther, so a response
    // without a head always carries an error.
    response.error = reply.error == HttpErrorKind::kNone ? HttpErrorKind::kOther : reply.error;
    response.error_detail = "fake failure before the head";
    return response;
  }
  response.head_received = true;
  response.status = reply.status;
  if (request.on_head && !request.on_head(reply.status)) {
    response.error = HttpErrorKind::kStopped;
    return response;
  }
  const std::string_view body(reply.body);
  // substr clamps to the cap: a 10-byte body with max_body_bytes 4 yields 4 bytes here, and the
  // size check below then reports kTooLarge.
  const std::string_view taken = body.substr(0, request.max_body_bytes);
  if (request.on_body) {
    // An empty body never reaches the sink; a sink answering false ends the read as kStopped.
    if (!taken.empty() && !request.on_body(taken)) {
      response.error = HttpErrorKind::kStopped;
      return response;
    }
  } else {
    response.body = std::string(taken);
  }
  // The cap is checked only after the body went out, so the sink or response.body still holds the
  // first max_body_bytes bytes.
  if (body.size() > request.max_body_bytes) {
    response.error = HttpErrorKind::kTooLarge;
    response.error_detail = "fake body over the cap";
    return response;
  }
  response.error = reply.error;
  if (reply.error != HttpErrorKind::kNone) {
    response.error_detail = "fake failure while reading the body";
  }
  return response;
}

}  // namespace sayloom::platform
