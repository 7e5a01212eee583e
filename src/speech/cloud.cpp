/*
 * Turns one finished recording into text through Groq or Azure in a single blocking call.
 * transcribe_cloud refuses early and cheaply: settings validation, the per-provider length cap and
 * the recording check all run before the key is read. Only after those does it create a client,
 * encode the WAV and build the provider's request. It looks at the cancel flag twice, before
 * sending and in the on_head callback once the reply's head arrives. It then maps the outcome to
 * one message in a fixed order of checks before parsing the body. KeyWipe clears the key and every
 * request copy of it on every return after the key is read.
 */
#include "speech/cloud.h"

#include <optional>

#include "corvane/json_reader.h"
#include "corvane/messages.h"
#include "corvane/validation.h"
#include "speech/cloud_text.h"
#include "speech/credentials.h"
#include "speech/recording.h"

namespace sayloom::speech {
namespace {

// Wraps a constant message in std::unexpected so that early returns match the
// std::expected<std::string, std::string> result type.
std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

// A byte view over the text with no copy; the text must outlive the request. The callers pass
// literals and kGroqModel.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Wipes the key and every request copy of it when the call ends, on every path.
struct KeyWipe {
  // Both members are references, so the wiped objects must be declared before the guard that
  // refers to them.
  std::string& key;
  platform::HttpRequest& request;
  // Wipes the bearer token and every header value because build_azure_request copies the key into
  // a header. The key itself is wiped last.
  ~KeyWipe() {
    wipe(request.bearer_token);
    for (platform::HttpHeader& header : request.headers) {
      wipe(header.value);
    }
    wipe(key);
  }
};

}  // namespace

platform::HttpClientOptions cloud_http_options() {
  platform::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.operation_timeout = std::chrono::seconds(90);
  options.total_timeout.reset();
  options.max_redirects = 0;
  return options;
}

// A result of 0 doubles as the "not a cloud model" signal that transcribe_cloud checks.
std::size_t cloud_limit_seconds(std::string_view model) {
  if (model == "azure") {
    return 60;
  }
  if (model == "groq") {
    return 180;
  }
  return 0;
}

std::string length_limit_message(std::size_t seconds) {
  return "이 공급자는 한 번에 " + std::to_string(seconds) + "초까지 지원합니다. 나누어 녹음하세요.";
}

std::string azure_url(std::string_view region) {
  std::string url = "https://";
  url += region;
  url += kAzureHostSuffix;
  url += kAzurePathAndQuery;
  return url;
}

// The request keeps views, not copies: bearer_token views the key, and the file part views the
// caller's WAV buffer. The other parts view static text.
platform::HttpRequest build_groq_request(std::string_view key, std::span<const std::uint8_t> wav) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = kGroqUrl;
  request.bearer_token = key;
  request.multipart = {
      {"file", "recording.wav", "audio/wav", wav},
      {"model", std::nullopt, std::nullopt, bytes_of(kGroqModel)},
      {"language", std::nullopt, std::nullopt, bytes_of("ko")},
      {"temperature", std::nullopt, std::nullopt, bytes_of("0")},
      {"response_format", std::nullopt, std::nullopt, bytes_of("json")},
  };
  request.max_body_bytes = kMaxReplyBytes;
  return request;
}

platform::HttpRequest build_azure_request(std::string_view region, std::string_view key,
                                          std::span<const std::uint8_t> wav) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = azure_url(region);
  // Unlike the Groq request, the key is copied into an owned header value here. KeyWipe clears
  // that copy.
  request.headers = {
      {"Ocp-Apim-Subscription-Key", std::string(key)},
      {"Content-Type", std::string(kAzureContentType)},
      {"Accept", "application/json"},
  };
  request.raw_body = wav;
  request.max_body_bytes = kMaxReplyBytes;
  return request;
}

// Only 401, 403 and 429 have their own texts. Any other status, including 1xx and 3xx, gets the
// general text with its number, e.g. 500 gives "전사 서비스 HTTP 500. …".
std::string http_status_message(std::uint16_t status) {
  if (status == 401 || status == 403) {
    return std::string(kAuthMessage);
  }
  if (status == 429) {
    return std::string(kRateLimitMessage);
  }
  return "전사 서비스 HTTP " + std::to_string(status) +
         ". 연결을 확인한 뒤 다시 녹음하세요. 자동 재시도하지 않습니다.";
}

std::string transport_error_message(platform::HttpErrorKind error) {
  if (error == platform::HttpErrorKind::kTimeout) {
    return std::string(kTimeoutMessage);
  }
  return std::string(kConnectionMessage);
}

std::expected<std::string, std::string> parse_transcription_response(std::string_view model,
                                                                     simdjson::dom::element value) {
  // For "azure" the status is checked before the text, so a reply that is not an object, or whose
  // status is missing, not a string or not exactly "Success", gives the not-recognised message
  // rather than the shape message.
  const bool is_object = value.is_object();
  std::string_view member = "text";
  if (model == "azure") {
    std::string_view status;
    if (!is_object || value["RecognitionStatus"].get(status) != simdjson::SUCCESS ||
        status != "Success") {
      return fail(kAzureNotRecognisedMessage);
    }
    member = "DisplayText";
  }
  std::string_view text;
  if (!is_object || value[member].get(text) != simdjson::SUCCESS) {
    return fail(kReplyShapeMessage);
  }
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) {
    return fail(kNothingRecognisedMessage);
  }
  // The limit counts characters, not bytes: 32,000 three-byte Hangul characters pass, and one more
  // character fails.
  if (corvane::count_characters(trimmed) > corvane::kMaxTextCharacters) {
    return fail(corvane::kTextLengthMessage);
  }
  return std::string(trimmed);
}

std::expected<std::string, std::string> parse_transcription_body(std::string_view model,
                                                                 std::string_view body) {
  simdjson::dom::parser parser = corvane::make_json_parser();
  const auto value = corvane::parse_json_text(parser, body);
  if (!value) {
    return fail(kReplyJsonMessage);
  }
  return parse_transcription_response(model, *value);
}

std::expected<std::string, std::string> transcribe_cloud(const CloudServices& services,
                                                         const corvane::Settings& settings,
                                                         std::span<const float> samples,
                                                         const std::atomic<bool>& cancel) {
  // Validation comes first so that a disallowed transfer never reads the key or creates a client.
  if (const corvane::Status allowed = corvane::validate_cloud_transfer(settings); !allowed) {
    return std::unexpected(allowed.error());
  }
  const std::string& model = settings.model;
  const std::size_t limit_seconds = cloud_limit_seconds(model);
  if (limit_seconds == 0) {
    return fail(kNotCloudMessage);
  }
  // For example, azure allows 60 × 16,000 = 960,000 samples and refuses 960,001. The length check
  // comes before check_recording, so a silent recording over the limit reports the limit.
  if (samples.size() > limit_seconds * kSampleRate) {
    return std::unexpected(length_limit_message(limit_seconds));
  }
  if (check_recording(samples) != RecordingCheck::kAccepted) {
    return fail(kTooShortOrSilentMessage);
  }

  // There are three outcomes: an error when the store cannot be read, an empty optional when no
  // key is stored, or the key.
  auto stored = read_credential(services.secrets, model);
  if (!stored) {
    return std::unexpected(stored.error());
  }
  if (!*stored) {
    return fail(kNoKeyMessage);
  }
  std::string key = std::move(**stored);
  platform::HttpRequest request;
  // Declared after key and request, so it is destroyed before them, and its destructor wipes both
  // on every return from here on.
  const KeyWipe key_wipe{key, request};

  auto client = services.http.create_client(services.http_options);
  if (!client) {
    return fail(kClientInitMessage);
  }
  // The WAV vector lives until the function returns, which outlasts send, because the request only
  // views its bytes.
  const std::vector<std::uint8_t> wav = encode_wav16k(samples);
  // Any model that is not "groq" reaching this point is "azure", since cloud_limit_seconds
  // returned 0 for every other model.
  request = model == "groq" ? build_groq_request(key, wav)
                            : build_azure_request(settings.cloud.azureRegion, key, wav);

  if (cancel.load()) {
    return fail(kCancelledBeforeSendMessage);
  }
  // The second look at the flag: once the reply's head is here, a cancelled job reads no more.
  bool cancelled_at_head = false;
  // Returning false stops the exchange at the head. The flag's value is recorded so that a cancel
  // during sending is told apart from other failures; the int argument is ignored.
  request.on_head = [&cancel, &cancelled_at_head](int) {
    cancelled_at_head = cancel.load();
    return !cancelled_at_head;
  };
  const platform::HttpResponse response = (*client)->send(request);

  // The order of checks decides which message wins. A transport failure before the head keeps its
  // own message even if cancel was set meanwhile, and a status outside 2xx wins over a broken or
  // oversized body.
  if (response.error == platform::HttpErrorKind::kMultipart) {
    return fail(kWavRequestMessage);
  }
  if (!response.head_received) {
    return std::unexpected(transport_error_message(response.error));
  }
  if (cancelled_at_head) {
    return fail(kCancelledAfterReplyMessage);
  }
  if (response.status < 200 || response.status > 299) {
    return std::unexpected(http_status_message(static_cast<std::uint16_t>(response.status)));
  }
  if (response.error == platform::HttpErrorKind::kTooLarge) {
    return fail(kReplyTooLargeMessage);
  }
  if (!response.ok()) {
    return fail(kReceiveMessage);
  }
  return parse_transcription_body(model, response.body);
}

}  // namespace sayloom::speech
