#pragma once

// Scriptable in-memory services for runtime tests: a clock moved by hand, a microphone whose
// captures yield given samples, a microphone test, a transcription engine that answers a given
// text or message after a given time, and target tables whose registration, check, re-find and
// delivery answers (with the keys-sent flag) are scripted.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/services.h"

namespace sayloom::runtime::testing {

// --- Clock ---

// Both clocks stand still until advance() moves them together. Any thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t unix_ms = 1'700'000'000'000);
  MonotonicInstant monotonic_now() override;
  std::uint64_t now_unix_ms() override;
  void advance(std::chrono::nanoseconds step);
  // Moves only the system clock (as when the user changes the time).
  void set_unix_ms(std::uint64_t unix_ms);

 private:
  std::atomic<std::int64_t> monotonic_ns_;
  std::atomic<std::uint64_t> unix_ms_;
};

// --- Microphone ---

// What one opened capture yields: each drain takes the next chunk (an empty drain once they
// run out, or the capture's end message when `endsAfterChunks`).
struct FakeCaptureScript {
  std::string deviceName = "테스트 마이크";
  std::uint32_t sampleRate = 16000;
  std::deque<std::vector<float>> chunks;
  bool endsAfterChunks = false;
  // The error finish_capture_resample reports (its samples are there in any case).
  std::optional<std::string> finishError;
};

// What the test can see of a capture after the runtime took it.
struct FakeCaptureRecord {
  bool finished = false;
  bool dropped = false;
  std::uint64_t drains = 0;
};

// Runtime worker thread only.
class FakeCapture final : public OpenCapture {
 public:
  FakeCapture(FakeCaptureScript script, std::shared_ptr<FakeCaptureRecord> record);
  ~FakeCapture() override;
  std::expected<audio::CaptureLevels, std::string> drain_capture() override;
  audio::CapturedAudio finish_capture_resample() override;
  std::uint64_t sample_count() const override { return samples_.size(); }
  std::uint32_t sample_rate() const override { return script_.sampleRate; }
  const std::string& device_name() const override { return script_.deviceName; }

 private:
  FakeCaptureScript script_;
  std::shared_ptr<FakeCaptureRecord> record_;
  std::vector<float> samples_;
  float peak_ = 0;
};

struct FakeOpenCall {
  corvane::MicrophoneSettings microphone;
  std::uint64_t maxSeconds = 0;
  std::int8_t gainDb = 0;
};

// Each open takes the next scripted answer; with none left it opens an empty capture.
// Runtime worker thread only.
class FakeMicrophones final : public Microphones {
 public:
  void push_open(std::expected<FakeCaptureScript, std::string> answer);
  std::expected<std::unique_ptr<OpenCapture>, std::string> open_microphone(
      const corvane::MicrophoneSettings& microphone, std::uint64_t max_seconds,
      std::int8_t gain_db) override;

  const std::vector<FakeOpenCall>& calls() const { return calls_; }
  // One record per capture opened, in order.
  const std::vector<std::shared_ptr<FakeCaptureRecord>>& captures() const { return captures_; }

 private:
  std::deque<std::expected<FakeCaptureScript, std::string>> answers_;
  std::vector<FakeOpenCall> calls_;
  std::vector<std::shared_ptr<FakeCaptureRecord>> captures_;
};

// --- Microphone test ---

// Follows the phases without any audio; start() fails with `startFailure` when set, and each
// tick() takes the next scripted answer (nothing to report once they run out). Runtime worker
// thread only.
class FakeMicTest final : public MicTest {
 public:
  const protocol::MicTestSnapshot& published() const override { return published_; }
  void reset() override;
  std::expected<void, std::string> start(std::string id,
                                         const corvane::MicrophoneSettings& microphone) override;
  std::expected<void, std::string> finish() override;
  std::expected<void, std::string> play(std::int8_t gain_db) override;
  void stop_playback() override;
  MicTestTick tick() override;

  void push_tick(MicTestTick tick) { ticks_.push_back(tick); }
  std::optional<std::string> startFailure;
  int resets() const { return resets_; }

 private:
  protocol::MicTestSnapshot published_;
  std::deque<MicTestTick> ticks_;
  int resets_ = 0;
};

// --- Transcription ---

// One scripted answer and how long the engine takes before giving it.
struct FakeTranscription {
  std::expected<std::string, std::string> result;
  std::chrono::milliseconds delay{0};
};

struct FakeTranscribeCall {
  bool cloud = false;
  std::string model;
  std::size_t samples = 0;
};

// Each transcription takes the next scripted answer; with none left it fails with
// kFakeUnscriptedMessage. Safe to script from the test thread while the transcription worker
// runs.
class FakeTranscriber final : public Transcriber {
 public:
  static constexpr std::string_view kUnscriptedMessage = "no scripted transcription";

  void push(FakeTranscription answer);
  void set_delete_result(std::expected<void, std::string> result);
  // While held, a transcription that has started does not answer: a test can act on a running
  // transcription however slow the machine. The hold gives way by itself after 30 s so a
  // failing test cannot leave the worker stuck.
  void hold_answers();
  void release_answers();

  std::expected<std::string, std::string> transcribe_local(const std::filesystem::path& models_dir,
                                                           std::string_view model,
                                                           std::span<const float> samples) override;
  std::expected<std::string, std::string> transcribe_cloud(
      const corvane::Settings& settings, std::span<const float> samples,
      const std::atomic<bool>& cancel) override;
  std::expected<void, std::string> delete_model_file(const std::filesystem::path& models_dir,
                                                     std::string_view model) override;
  void release_model() override;

  std::vector<FakeTranscribeCall> calls() const;
  std::vector<std::string> deleted() const;
  int releases() const;

 private:
  std::expected<std::string, std::string> answer(FakeTranscribeCall call);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::deque<FakeTranscription> answers_;
  std::expected<void, std::string> delete_result_;
  std::vector<FakeTranscribeCall> calls_;
  std::vector<std::string> deleted_;
  int releases_ = 0;
};

// --- Input targets ---

// A scripted delivery: its answer and whether keys may have been sent.
struct FakeDelivery {
  std::expected<void, std::string> result;
  bool sent = true;
};

struct FakeDeliverCall {
  std::size_t index = 0;
  std::string text;
  std::uint64_t ticket = 0;
};

// The bindings and scripts of one fake target table, shared with the test. Runtime worker
// thread only (the test looks between requests).
struct FakeTargetState {
  std::array<std::optional<TargetBindingInfo>, 5> bindings;
  // Answers of register_focused_target, in order; a binding to store or a message. With none
  // left the registration fails with kNoForegroundMessage.
  std::deque<std::expected<TargetBindingInfo, std::string>> registrations;
  // Answers of check_slot_target per index, in order; with none left the check answers the
  // binding's label, or the no-binding message.
  std::array<std::deque<std::expected<std::string, std::string>>, 5> checks;
  // Answers of refind_target per index, in order; a success binds the given locator with this
  // label and description. With none left the re-find fails with kFieldNotFoundMessage.
  std::array<std::deque<std::expected<TargetBindingInfo, std::string>>, 5> refinds;
  // Answers of deliver_text, in order; with none left it succeeds with keys sent.
  std::deque<FakeDelivery> deliveries;

  // The request limits held now, and as each call (of any kind) found them.
  int requestLimits = 0;
  std::vector<int> requestLimitsAtCalls;

  std::vector<std::size_t> registerCalls;
  std::vector<std::size_t> checkCalls;
  std::vector<std::pair<std::size_t, corvane::TargetLocator>> refindCalls;
  std::vector<FakeDeliverCall> deliverCalls;
};

// Runtime worker thread only.
class FakeTargetTable final : public TargetTable {
 public:
  static constexpr std::string_view kNoBindingMessage =
      "등록된 대상이 없습니다. 입력칸을 다시 등록하세요.";
  static constexpr std::string_view kNoForegroundMessage =
      "전경 창을 확인할 수 없습니다. Windows 잠금을 해제하고 대상 입력칸을 직접 클릭하세요.";
  static constexpr std::string_view kOvertakenMessage =
      "등록 중 대상이 바뀌었거나 요청이 취소·시간 초과되었습니다. 다시 등록하세요.";
  static constexpr std::string_view kFieldNotFoundMessage =
      "저장한 입력칸을 찾지 못했습니다. 해당 화면을 열고 다시 확인하거나 재등록하세요.";

  explicit FakeTargetTable(std::shared_ptr<FakeTargetState> state) : state_(std::move(state)) {}

  std::unique_ptr<RequestLimit> limit_request() override;

  std::expected<std::string, std::string> register_focused_target(
      std::size_t index, const std::atomic<std::uint64_t>& generation,
      std::uint64_t ticket) override;
  std::expected<std::string, std::string> check_slot_target(std::size_t index) override;
  std::expected<std::string, std::string> refind_target(
      std::size_t index, const corvane::TargetLocator& locator) override;
  std::expected<void, std::string> deliver_text(std::size_t index, std::string_view text,
                                                const std::atomic<std::uint64_t>& generation,
                                                std::uint64_t ticket, bool& sent) override;
  void clear_binding(std::size_t index) override;
  std::optional<TargetBindingInfo> binding(std::size_t index) const override;

 private:
  std::shared_ptr<FakeTargetState> state_;
};

// Each table made takes the next prepared state (or a fresh one); `initFailure` makes
// init_ui_automation fail with that message. Runtime worker thread only.
class FakeTargetTables final : public TargetTables {
 public:
  std::expected<std::unique_ptr<TargetTable>, std::string> init_ui_automation() override;

  // The state the next table made will use.
  std::shared_ptr<FakeTargetState> prepare_next();
  std::optional<std::string> initFailure;
  const std::vector<std::shared_ptr<FakeTargetState>>& made() const { return made_; }

 private:
  std::deque<std::shared_ptr<FakeTargetState>> prepared_;
  std::vector<std::shared_ptr<FakeTargetState>> made_;
};

// --- Together ---

// One of each fake, and the Services that hand them to the runtime. Owned by the test.
struct FakeServices {
  FakeServices();
  Services services() const;

  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<FakeMicrophones> microphones;
  std::shared_ptr<FakeMicTest> micTest;
  std::shared_ptr<FakeTranscriber> transcriber;
  std::shared_ptr<FakeTargetTables> targets;
};

}  // namespace sayloom::runtime::testing
