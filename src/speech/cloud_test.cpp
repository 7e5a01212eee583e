/*
 * Checks cloud transcription at three levels. Request building and client options are compared
 * field by field, and status, transport and reply-parsing messages are checked from tables of
 * cases. End-to-end runs go through the Cloud fixture, a fake HTTP factory and secret store
 * holding a key for both providers. These runs pin the order of refusals: none reads the key or
 * builds a client. They also pin both cancel points, the mapping of each exchange outcome to one
 * message, and the exact reply-size boundary.
 */
#include "speech/cloud.h"

#include <gtest/gtest.h>

#include "corvane/defaults.h"
#include "corvane/messages.h"
#include "platform/testing/fake_http_client.h"
#include "platform/testing/fake_secret_store.h"
#include "speech/credentials.h"
#include "speech/recording.h"

namespace sayloom::speech {
namespace {

using platform::FakeHttpClientFactory;
using platform::FakeReply;
using platform::FakeSecretStore;
using platform::HttpErrorKind;
using platform::RecordedRequest;

constexpr std::string_view kKey = "gsk_test_key_0123456789";

// Turns recorded byte vectors into strings, so that multipart values print readably when a check
// fails.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A recording that passes the length and silence checks.
std::vector<float> speech(std::size_t samples) {
  return std::vector<float>(samples, 0.1f);
}

// Turns on both uploads and sets a region, so settings validation passes for either cloud model
// unless a case changes that.
corvane::Settings cloud_settings(std::string_view model) {
  corvane::Settings settings = corvane::default_settings();
  settings.model = model;
  settings.cloud.groqEnabled = true;
  settings.cloud.azureEnabled = true;
  settings.cloud.azureRegion = "koreacentral";
  return settings;
}

// The fakes behind one transcribe_cloud call, with both keys stored.
struct Cloud {
  // Records every created client and request and answers through respond.
  FakeHttpClientFactory http;
  FakeSecretStore secrets;
  // Passed to transcribe_cloud by reference, so a fake's while_sending hook can set it in the
  // middle of a send.
  std::atomic<bool> cancel{false};

  Cloud() {
    secrets.secrets["dev.mardenlo.sayloom/stt/groq"] = std::string(kKey);
    secrets.secrets["dev.mardenlo.sayloom/stt/azure"] = std::string(kKey);
  }
  // Every request made through this fixture gets the same fixed answer.
  void reply(FakeReply answer) {
    http.respond = [answer](const RecordedRequest&) { return answer; };
  }
  std::expected<std::string, std::string> run(const corvane::Settings& settings,
                                              std::span<const float> samples) {
    // Uses CloudServices' default options, so the real 15 s and 90 s time-outs reach the fake,
    // where they can be checked.
    return transcribe_cloud(CloudServices{http, secrets}, settings, samples, cancel);
  }
  // The default of 16,000 samples is one second of speech.
  std::expected<std::string, std::string> run(std::string_view model,
                                              std::size_t samples = 16'000) {
    return run(cloud_settings(model), speech(samples));
  }
};

TEST(CloudRequestTest, GroqIsAMultipartFormWithBearerKey) {
  const std::vector<std::uint8_t> wav = encode_wav16k(speech(1600));
  // Built directly, not through transcribe_cloud, so the views into kKey and wav can be checked.
  const platform::HttpRequest request = build_groq_request(kKey, wav);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://api.groq.com/openai/v1/audio/transcriptions");
  EXPECT_EQ(request.bearer_token, kKey);
  EXPECT_TRUE(request.headers.empty());
  EXPECT_FALSE(request.raw_body.has_value());
  EXPECT_EQ(request.max_body_bytes, 1'048'576u);

  struct Part {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string value;
  };
  // Order matters: the parts are compared by index, with the file first.
  const std::vector<Part> expected = {
      {"file", "recording.wav", "audio/wav", std::string(wav.begin(), wav.end())},
      {"model", std::nullopt, std::nullopt, "whisper-large-v3-turbo"},
      {"language", std::nullopt, std::nullopt, "ko"},
      {"temperature", std::nullopt, std::nullopt, "0"},
      {"response_format", std::nullopt, std::nullopt, "json"},
  };
  ASSERT_EQ(request.multipart.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const platform::MultipartPart& part = request.multipart[i];
    EXPECT_EQ(part.name, expected[i].name) << i;
    EXPECT_EQ(part.file_name, expected[i].file_name) << i;
    EXPECT_EQ(part.content_type, expected[i].content_type) << i;
    EXPECT_EQ(std::string(part.data.begin(), part.data.end()), expected[i].value) << i;
  }
  // The file part points at the caller's WAV buffer: no copy of up to 5.7 MB.
  EXPECT_EQ(request.multipart[0].data.data(), wav.data());
}

TEST(CloudRequestTest, AzureIsTheWavBodyToTheRegionalHost) {
  const std::vector<std::uint8_t> wav = encode_wav16k(speech(1600));
  const platform::HttpRequest request = build_azure_request("westeurope2", kKey, wav);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url,
            "https://westeurope2.stt.speech.microsoft.com/speech/recognition/conversation/"
            "cognitiveservices/v1?language=ko-KR&format=simple&profanity=raw");
  EXPECT_TRUE(request.bearer_token.empty());
  ASSERT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[0].name, "Ocp-Apim-Subscription-Key");
  EXPECT_EQ(request.headers[0].value, kKey);
  EXPECT_EQ(request.headers[1].name, "Content-Type");
  EXPECT_EQ(request.headers[1].value, "audio/wav; codecs=audio/pcm; samplerate=16000");
  EXPECT_EQ(request.headers[2].name, "Accept");
  EXPECT_EQ(request.headers[2].value, "application/json");
  ASSERT_TRUE(request.raw_body.has_value());
  // The body is the caller's buffer itself, not a copy; the pointers and sizes match.
  EXPECT_EQ(request.raw_body->data(), wav.data());
  EXPECT_EQ(request.raw_body->size(), wav.size());
  EXPECT_TRUE(request.multipart.empty());
}

TEST(CloudRequestTest, AzureUrlTakesTheRegionAsFirstHostLabel) {
  EXPECT_EQ(azure_url("koreacentral").substr(0, 45),
            "https://koreacentral.stt.speech.microsoft.com");
  EXPECT_EQ(azure_url("eastus").find("https://eastus.stt.speech.microsoft.com/speech/"), 0u);
}

TEST(CloudRequestTest, ClientOptionsAreFixed) {
  const platform::HttpClientOptions options = cloud_http_options();
  EXPECT_EQ(options.connect_timeout, std::chrono::seconds(15));
  EXPECT_EQ(options.operation_timeout, std::chrono::seconds(90));
  EXPECT_FALSE(options.total_timeout.has_value());
  EXPECT_EQ(options.max_redirects, 0);
}

// 302 and 100 show that redirects and informational codes fall through to the general message with
// their number.
TEST(CloudResponseTest, StatusMessages) {
  const std::string general_302 =
      "전사 서비스 HTTP 302. 연결을 확인한 뒤 다시 녹음하세요. 자동 재시도하지 않습니다.";
  const std::string general_500 =
      "전사 서비스 HTTP 500. 연결을 확인한 뒤 다시 녹음하세요. 자동 재시도하지 않습니다.";
  EXPECT_EQ(http_status_message(401), kAuthMessage);
  EXPECT_EQ(http_status_message(403), kAuthMessage);
  EXPECT_EQ(http_status_message(429), kRateLimitMessage);
  EXPECT_EQ(http_status_message(302), general_302);
  EXPECT_EQ(http_status_message(500), general_500);
  EXPECT_EQ(http_status_message(100),
            "전사 서비스 HTTP 100. 연결을 확인한 뒤 다시 녹음하세요. 자동 재시도하지 않습니다.");
}

TEST(CloudResponseTest, TransportErrorsTellTimeOutsApart) {
  EXPECT_EQ(transport_error_message(HttpErrorKind::kTimeout), kTimeoutMessage);
  // Every other error kind, including kCancelled, shares the connection message.
  for (HttpErrorKind other : {HttpErrorKind::kOther, HttpErrorKind::kInvalid,
                              HttpErrorKind::kCancelled, HttpErrorKind::kStopped}) {
    EXPECT_EQ(transport_error_message(other), kConnectionMessage);
  }
}

// Notable rows: groq ignores a RecognitionStatus member, while azure rejects a lower-case
// "success". For azure an array reply gives the not-recognised message because the status is
// checked first. Trailing text, a second value, an empty body and invalid UTF-8 all fail JSON
// parsing.
TEST(CloudResponseTest, ParsesTheTextOfEachProvider) {
  struct Case {
    const char* name;
    std::string_view model;
    std::string body;
    std::expected<std::string, std::string> expected;
  };
  const auto error = [](std::string_view message) { return std::unexpected(std::string(message)); };
  const Case cases[] = {
      {"groq text", "groq", R"({"text":"안녕하세요","x_groq":{"id":"r"}})", "안녕하세요"},
      {"groq text trimmed", "groq", "{\"text\":\" \\u3000안녕\\n \"}", "안녕"},
      {"groq white space only", "groq", R"({"text":" \u3000\t"})",
       error(kNothingRecognisedMessage)},
      {"groq empty text", "groq", R"({"text":""})", error(kNothingRecognisedMessage)},
      {"groq text is a number", "groq", R"({"text":5})", error(kReplyShapeMessage)},
      {"groq text is null", "groq", R"({"text":null})", error(kReplyShapeMessage)},
      {"groq text missing", "groq", R"({"Text":"x"})", error(kReplyShapeMessage)},
      {"groq reply is an array", "groq", R"(["text"])", error(kReplyShapeMessage)},
      {"groq ignores a status member", "groq", R"({"RecognitionStatus":"Error","text":"네"})",
       "네"},
      {"azure success", "azure", R"({"RecognitionStatus":"Success","DisplayText":"안녕."})",
       "안녕."},
      {"azure text trimmed", "azure",
       "{\"RecognitionStatus\":\"Success\",\"DisplayText\":\"\\u3000 안녕 \\u3000\"}", "안녕"},
      {"azure status in lower case", "azure",
       R"({"RecognitionStatus":"success","DisplayText":"안녕"})",
       error(kAzureNotRecognisedMessage)},
      {"azure status missing", "azure", R"({"DisplayText":"안녕"})",
       error(kAzureNotRecognisedMessage)},
      {"azure status not a string", "azure", R"({"RecognitionStatus":1,"DisplayText":"안녕"})",
       error(kAzureNotRecognisedMessage)},
      {"azure no match", "azure", R"({"RecognitionStatus":"NoMatch"})",
       error(kAzureNotRecognisedMessage)},
      {"azure reply is an array", "azure", R"([1])", error(kAzureNotRecognisedMessage)},
      {"azure text missing", "azure", R"({"RecognitionStatus":"Success"})",
       error(kReplyShapeMessage)},
      {"azure text not a string", "azure", R"({"RecognitionStatus":"Success","DisplayText":["a"]})",
       error(kReplyShapeMessage)},
      {"white space around the value", "groq", " \r\n{\"text\":\"네\"}\n\t ", "네"},
      {"a second value", "groq", R"({"text":"네"} {"text":"아니요"})", error(kReplyJsonMessage)},
      {"text after the value", "groq", R"({"text":"네"}ok)", error(kReplyJsonMessage)},
      {"not JSON", "groq", "<html>Bad gateway</html>", error(kReplyJsonMessage)},
      {"empty body", "groq", "", error(kReplyJsonMessage)},
      {"truncated", "azure", R"({"RecognitionStatus":"Succ)", error(kReplyJsonMessage)},
      {"invalid UTF-8", "groq", "{\"text\":\"\xFF\"}", error(kReplyJsonMessage)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_transcription_body(c.model, c.body), c.expected) << c.name;
  }
}

// 32,000 copies of a three-byte character make 96,000 bytes and still pass. Adding "a" makes
// 32,001 characters and fails.
TEST(CloudResponseTest, TextLengthCountsCharactersNotBytes) {
  std::string hangul;
  for (int i = 0; i < 32'000; ++i) {
    hangul += "가";
  }
  EXPECT_EQ(parse_transcription_body("groq", "{\"text\":\"" + hangul + "\"}"), hangul);
  EXPECT_EQ(parse_transcription_body("groq", "{\"text\":\"" + hangul + "a\"}").error(),
            corvane::kTextLengthMessage);
}

TEST(CloudTranscriptionTest, SendsGroqRequestAndReturnsText) {
  Cloud cloud;
  cloud.reply({true, 200, R"({"text":" 안녕하세요 "})"});
  // 32,000 samples is two seconds, so the WAV is 44 + 2 × 32,000 = 64,044 bytes.
  const std::vector<float> samples = speech(32'000);
  EXPECT_EQ(cloud.run(cloud_settings("groq"), samples), "안녕하세요");

  EXPECT_EQ(cloud.http.clients_created, 1);
  ASSERT_EQ(cloud.http.requests.size(), 1u);
  const RecordedRequest& sent = cloud.http.requests[0];
  EXPECT_EQ(sent.options.connect_timeout, std::chrono::seconds(15));
  EXPECT_EQ(sent.options.operation_timeout, std::chrono::seconds(90));
  EXPECT_EQ(sent.options.max_redirects, 0);
  EXPECT_EQ(sent.url, kGroqUrl);
  EXPECT_EQ(sent.bearer_token, kKey);
  ASSERT_EQ(sent.multipart.size(), 5u);
  EXPECT_EQ(sent.multipart[0].data, encode_wav16k(samples));
  // Each sample becomes two bytes after a 44-byte header.
  EXPECT_EQ(sent.multipart[0].data.size(), 44u + 2 * samples.size());
  EXPECT_EQ(text_of(sent.multipart[1].data), "whisper-large-v3-turbo");
  // The in-flight request is not cancellable through the client: only the two cancel points
  // look at the flag.
  EXPECT_FALSE(sent.has_cancel_flag);
}

TEST(CloudTranscriptionTest, SendsAzureRequestAndReturnsDisplayText) {
  Cloud cloud;
  cloud.reply({true, 200, R"({"RecognitionStatus":"Success","DisplayText":"네.","Offset":0})"});
  corvane::Settings settings = cloud_settings("azure");
  settings.cloud.azureRegion = "eastus";
  EXPECT_EQ(cloud.run(settings, speech(16'000)), "네.");
  ASSERT_EQ(cloud.http.requests.size(), 1u);
  const RecordedRequest& sent = cloud.http.requests[0];
  EXPECT_EQ(sent.url, azure_url("eastus"));
  ASSERT_EQ(sent.headers.size(), 3u);
  EXPECT_EQ(sent.headers[0].value, kKey);
  EXPECT_EQ(sent.raw_body, encode_wav16k(speech(16'000)));
}

// 960,000 = 60 × 16,000 and 2,880,000 = 180 × 16,000. One sample more is refused without any
// request.
TEST(CloudTranscriptionTest, LengthLimitPerProvider) {
  struct Case {
    std::string_view model;
    std::size_t samples;
    bool sent;
    std::string message;
  };
  const Case cases[] = {
      {"azure", 960'000, true, ""},
      {"azure", 960'001, false, "이 공급자는 한 번에 60초까지 지원합니다. 나누어 녹음하세요."},
      {"groq", 2'880'000, true, ""},
      {"groq", 2'880'001, false, "이 공급자는 한 번에 180초까지 지원합니다. 나누어 녹음하세요."},
  };
  for (const Case& c : cases) {
    Cloud cloud;
    cloud.reply({true, 200, R"({"RecognitionStatus":"Success","DisplayText":"a","text":"a"})"});
    const auto result = cloud.run(c.model, c.samples);
    EXPECT_EQ(cloud.http.requests.size(), c.sent ? 1u : 0u) << c.model << c.samples;
    if (c.sent) {
      EXPECT_EQ(result, "a");
    } else {
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

// Every case fails before the secret store is looked up or a client is built. The last row shows
// the length limit is checked before silence.
TEST(CloudTranscriptionTest, RefusalsBeforeTheKeyIsReadCostNothing) {
  struct Case {
    const char* name;
    corvane::Settings settings;
    std::vector<float> samples;
    std::string message;
  };
  corvane::Settings groq_disabled = cloud_settings("groq");
  groq_disabled.cloud.groqEnabled = false;
  corvane::Settings no_region = cloud_settings("azure");
  no_region.cloud.azureRegion.clear();
  corvane::Settings bad_gain = cloud_settings("groq");
  bad_gain.microphone.gainDb = 13;
  const Case cases[] = {
      {"upload not allowed", groq_disabled, speech(16'000),
       std::string(corvane::kGroqDisabledMessage)},
      {"no region", no_region, speech(16'000), std::string(corvane::kAzureRegionMissingMessage)},
      {"settings out of range", bad_gain, speech(16'000),
       std::string(corvane::kMicrophoneRangeMessage)},
      {"local model small", cloud_settings("small"), speech(16'000), std::string(kNotCloudMessage)},
      {"local model turbo", cloud_settings("large-v3-turbo"), speech(16'000),
       std::string(kNotCloudMessage)},
      {"1,599 samples", cloud_settings("groq"), speech(1'599),
       std::string(kTooShortOrSilentMessage)},
      {"silent", cloud_settings("azure"), std::vector<float>(48'000, 0.0f),
       std::string(kTooShortOrSilentMessage)},
      {"silent beyond the limit reports the limit", cloud_settings("azure"),
       std::vector<float>(960'001, 0.0f), length_limit_message(60)},
  };
  for (const Case& c : cases) {
    Cloud cloud;
    EXPECT_EQ(cloud.run(c.settings, c.samples).error(), c.message) << c.name;
    EXPECT_EQ(cloud.secrets.lookups, 0) << c.name;
    EXPECT_EQ(cloud.http.clients_created, 0) << c.name;
  }
}

// A missing or empty entry, an unreadable store and a key containing a line break each stop before
// any client is created.
TEST(CloudTranscriptionTest, KeyProblemsStopBeforeAnyClient) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool lookup_fails;
    std::string_view message;
  };
  const Case cases[] = {
      {"no key", std::nullopt, false, kNoKeyMessage},
      {"empty entry", "", false, kNoKeyMessage},
      {"store unreadable", "k", true, kCredentialReadMessage},
      {"key with a line break", "gsk\r\nX: y", false, kStoredKeyFormatMessage},
  };
  for (const Case& c : cases) {
    Cloud cloud;
    cloud.secrets.secrets.clear();
    if (c.stored) {
      // Only the groq entry is stored, since every case runs "groq".
      cloud.secrets.secrets["dev.mardenlo.sayloom/stt/groq"] = *c.stored;
    }
    if (c.lookup_fails) {
      cloud.secrets.lookup_error = "no bus";
    }
    EXPECT_EQ(cloud.run("groq").error(), c.message) << c.name;
    EXPECT_EQ(cloud.http.clients_created, 0) << c.name;
  }
}

TEST(CloudTranscriptionTest, ClientThatCannotBeBuilt) {
  Cloud cloud;
  // The factory fails, so the run returns the client-init message rather than a transport one.
  cloud.http.create_error = "curl_easy_init failed";
  EXPECT_EQ(cloud.run("azure").error(), kClientInitMessage);
}

TEST(CloudTranscriptionTest, CancelBeforeSendingOpensNoConnection) {
  Cloud cloud;
  // Set before the run, so the first cancel point refuses and the fake records no request.
  cloud.cancel = true;
  EXPECT_EQ(cloud.run("groq").error(), kCancelledBeforeSendMessage);
  EXPECT_TRUE(cloud.http.requests.empty());
}

TEST(CloudTranscriptionTest, CancelWhileOnItsWayDiscardsTheReply) {
  Cloud cloud;
  // while_sending sets the flag after the request has left, so only the check at the reply's head
  // sees it. The body is still offered, then discarded.
  cloud.http.while_sending = [&] { cloud.cancel = true; };
  bool body_offered = false;
  cloud.http.respond = [&](const RecordedRequest&) {
    body_offered = true;
    return FakeReply{true, 200, R"({"text":"버려질 결과"})"};
  };
  EXPECT_EQ(cloud.run("groq").error(), kCancelledAfterReplyMessage);
  EXPECT_TRUE(body_offered);
  // A transport failure in that window keeps its own message.
  Cloud failing;
  failing.http.while_sending = [&] { failing.cancel = true; };
  failing.reply({false, 0, "", HttpErrorKind::kTimeout});
  EXPECT_EQ(failing.run("groq").error(), kTimeoutMessage);
}

TEST(CloudTranscriptionTest, OutcomesOfTheExchange) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string message;
  };
  // Highlights: 503 with a broken body reports the status; a 200 whose body read fails or times
  // out gives the receive message; and one byte over the 1,048,576-byte cap gives the too-large
  // message.
  const Case cases[] = {
      {"time-out before the head",
       {false, 0, "", HttpErrorKind::kTimeout},
       std::string(kTimeoutMessage)},
      {"no connection", {false, 0, "", HttpErrorKind::kOther}, std::string(kConnectionMessage)},
      {"refused request", {false, 0, "", HttpErrorKind::kInvalid}, std::string(kConnectionMessage)},
      {"file part not formed",
       {false, 0, "", HttpErrorKind::kMultipart},
       std::string(kWavRequestMessage)},
      {"401", {true, 401, R"({"error":"bad key"})"}, std::string(kAuthMessage)},
      {"403", {true, 403, ""}, std::string(kAuthMessage)},
      {"429", {true, 429, ""}, std::string(kRateLimitMessage)},
      {"302 is not followed", {true, 302, ""}, http_status_message(302)},
      {"500", {true, 500, R"({"text":"ignored"})"}, http_status_message(500)},
      {"status wins over a broken body",
       {true, 503, "", HttpErrorKind::kOther},
       http_status_message(503)},
      {"body read fails",
       {true, 200, R"({"te)", HttpErrorKind::kOther},
       std::string(kReceiveMessage)},
      {"body read times out",
       {true, 200, "", HttpErrorKind::kTimeout},
       std::string(kReceiveMessage)},
      {"body over the cap",
       {true, 200, std::string(1'048'577, ' ')},
       std::string(kReplyTooLargeMessage)},
      {"body not JSON", {true, 200, "OK"}, std::string(kReplyJsonMessage)},
  };
  for (const Case& c : cases) {
    Cloud cloud;
    cloud.reply(c.reply);
    EXPECT_EQ(cloud.run("groq").error(), c.message) << c.name;
  }
}

// The reply is padded with spaces to exactly 1,048,576 bytes. Trailing white space is allowed, so
// it parses; one byte more fails, as in the table above.
TEST(CloudTranscriptionTest, BodyOfExactlyTheCapIsParsed) {
  const std::string prefix = R"({"text":"네"})";
  Cloud cloud;
  cloud.reply({true, 200, prefix + std::string(1'048'576 - prefix.size(), ' ')});
  EXPECT_EQ(cloud.run("groq"), "네");
}

}  // namespace
}  // namespace sayloom::speech
