#pragma once

// Cloud transcription: one finished 16 kHz recording sent to Groq (a WAV file in a multipart
// form) or to Azure Speech short-audio recognition (the WAV file as the body), and the text of
// the reply. Nothing is kept between calls and nothing is retried.

#include <simdjson.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "corvane/settings.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"

namespace sayloom::speech {

inline constexpr std::string_view kGroqUrl = "https://api.groq.com/openai/v1/audio/transcriptions";
// The regional host is the region followed by this.
inline constexpr std::string_view kAzureHostSuffix = ".stt.speech.microsoft.com";
inline constexpr std::string_view kAzurePathAndQuery =
    "/speech/recognition/conversation/cognitiveservices/v1"
    "?language=ko-KR&format=simple&profanity=raw";
inline constexpr std::string_view kAzureContentType =
    "audio/wav; codecs=audio/pcm; samplerate=16000";
inline constexpr std::string_view kGroqModel = "whisper-large-v3-turbo";

inline constexpr std::size_t kMaxReplyBytes = 1'048'576;
inline constexpr std::size_t kSampleRate = 16'000;

inline constexpr std::string_view kNotCloudMessage = "클라우드 공급자가 아닙니다.";
inline constexpr std::string_view kTooShortOrSilentMessage =
    "음성이 너무 짧거나 감지되지 않았습니다. 외부 전송하지 않았습니다.";
inline constexpr std::string_view kNoKeyMessage = "설정에서 API 키를 저장하세요.";
inline constexpr std::string_view kClientInitMessage = "전사 연결 초기화 실패";
inline constexpr std::string_view kWavRequestMessage = "WAV 요청 생성 실패";
inline constexpr std::string_view kCancelledBeforeSendMessage = "외부 전송 전에 취소했습니다.";
inline constexpr std::string_view kTimeoutMessage =
    "전사 응답 시간 초과. 자동 재전송하지 않습니다.";
inline constexpr std::string_view kConnectionMessage =
    "전사 연결 실패. 인터넷과 공급자 상태를 확인하세요.";
inline constexpr std::string_view kCancelledAfterReplyMessage = "취소한 전사 결과를 폐기했습니다.";
inline constexpr std::string_view kAuthMessage = "API 인증 실패. 키·리전·서비스 권한을 확인하세요.";
inline constexpr std::string_view kRateLimitMessage =
    "사용 한도 또는 요청 제한에 도달했습니다. 공급자 콘솔에서 확인하세요. 자동 재시도하지 "
    "않습니다.";
inline constexpr std::string_view kReceiveMessage = "전사 응답 수신 실패";
inline constexpr std::string_view kReplyTooLargeMessage = "전사 응답 크기 초과";
inline constexpr std::string_view kReplyJsonMessage = "전사 응답 JSON 오류";
inline constexpr std::string_view kAzureNotRecognisedMessage =
    "Azure가 음성을 인식하지 못했습니다. 마이크·언어를 확인하세요.";
inline constexpr std::string_view kReplyShapeMessage = "전사 응답 형식이 올바르지 않습니다.";
inline constexpr std::string_view kNothingRecognisedMessage =
    "인식한 음성이 없습니다. 마이크를 확인하세요.";

// The client settings of every cloud request: 15 s to connect, 90 s for each wait once
// connected (the reply's head, each read of the body), no limit on the exchange as a whole, and
// redirects not followed.
platform::HttpClientOptions cloud_http_options();

// What transcribe_cloud reaches the outside world through. Tests give shorter time-outs.
struct CloudServices {
  platform::HttpClientFactory& http;
  platform::SecretStore& secrets;
  platform::HttpClientOptions http_options = cloud_http_options();
};

// The provider's longest recording in seconds: 60 for "azure", 180 for "groq", 0 otherwise.
std::size_t cloud_limit_seconds(std::string_view model);

// "이 공급자는 한 번에 {}초까지 지원합니다. 나누어 녹음하세요." with the limit.
std::string length_limit_message(std::size_t seconds);

// The regional short-audio recognition address. `region` has passed the settings check
// (lower-case letters and digits only), so it is a valid host label.
std::string azure_url(std::string_view region);

// The two requests. The key and the WAV bytes must outlive the request's use.
platform::HttpRequest build_groq_request(std::string_view key, std::span<const std::uint8_t> wav);
platform::HttpRequest build_azure_request(std::string_view region, std::string_view key,
                                          std::span<const std::uint8_t> wav);

// The message for a status outside 200..299.
std::string http_status_message(std::uint16_t status);

// The message for an exchange that failed before the reply's head: time-outs have their own.
std::string transport_error_message(platform::HttpErrorKind error);

// The text of a parsed reply: "DisplayText" when "RecognitionStatus" is "Success" for
// "azure", "text" for "groq"; trimmed, 1 to 32,000 characters.
std::expected<std::string, std::string> parse_transcription_response(std::string_view model,
                                                                     simdjson::dom::element value);

// Parses the body as one JSON value (white space around it only) and takes its text.
std::expected<std::string, std::string> parse_transcription_body(std::string_view model,
                                                                 std::string_view body);

// Turns one recording into text through the provider of `settings.model`, or returns one
// message. `cancel` is only read: before sending and once the reply's head has arrived; a
// request already on its way is not interrupted. Blocks up to the client's time-outs.
// Transcription worker thread.
std::expected<std::string, std::string> transcribe_cloud(const CloudServices& services,
                                                         const corvane::Settings& settings,
                                                         std::span<const float> samples,
                                                         const std::atomic<bool>& cancel);

}  // namespace sayloom::speech
