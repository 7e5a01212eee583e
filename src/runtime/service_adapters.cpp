/*
 * Wraps the audio layer's capture and the input-target engine in the runtime's OpenCapture and
 * TargetTable interfaces, and implements the two factories that open them. Each factory passes the
 * lower layer's error message through unchanged and wraps a success in its adapter. The capture
 * adapter copies the sample rate and device name when it is built, so both can still be answered
 * after finishing has taken the capture. The target adapter hands each call to the matching target
 * function with its own engine.
 */
#include "runtime/service_adapters.h"

#include <utility>

#include "audio/capture.h"

namespace sayloom::runtime {
namespace {

class AudioCaptureAdapter final : public OpenCapture {
 public:
  // The initialisers run in declaration order (sample_rate_, device_name_, capture_). That order
  // is what lets the first two read `capture` before the third moves it away.
  explicit AudioCaptureAdapter(audio::AudioCapture capture)
      : sample_rate_(capture.sampleRate()),
        device_name_(capture.deviceName()),
        capture_(std::move(capture)) {}

  std::expected<audio::CaptureLevels, std::string> drain_capture() override {
    return audio::drain_capture(*capture_);
  }
  // Must be called at most once: the second call would dereference an empty capture_.
  audio::CapturedAudio finish_capture_resample() override {
    // Finishing takes the capture over; only the device name is kept for later questions.
    audio::CapturedAudio captured = audio::finish_capture_resample(std::move(*capture_));
    // After the move the optional still holds a moved-from capture. Resetting it empties the
    // optional, so sample_count() answers 0 and sample_rate() falls back to the saved rate.
    capture_.reset();
    return captured;
  }
  // 1600 drained samples give 1600 before finishing and 0 after, as the adapter test checks.
  std::uint64_t sample_count() const override { return capture_ ? capture_->samples().size() : 0; }
  std::uint32_t sample_rate() const override {
    return capture_ ? capture_->sampleRate() : sample_rate_;
  }
  const std::string& device_name() const override { return device_name_; }

 private:
  std::uint32_t sample_rate_;
  std::string device_name_;
  // Empty once finished.
  std::optional<audio::AudioCapture> capture_;
};

// Keeps one call limit of an operation's length on the engine's automation.
class EngineRequestLimit final : public RequestLimit {
 public:
  // Building the CallLimit starts the limit, with the same target::kOperationLimit every operation
  // uses. Destroying this object ends it.
  explicit EngineRequestLimit(platform::Automation& automation)
      : limit_(automation, target::kOperationLimit) {}

 private:
  platform::CallLimit limit_;
};

class TargetEngineAdapter final : public TargetTable {
 public:
  explicit TargetEngineAdapter(target::TargetEngine engine) : engine_(std::move(engine)) {}

  std::unique_ptr<RequestLimit> limit_request() override {
    return std::make_unique<EngineRequestLimit>(engine_.automation());
  }

  std::expected<std::string, std::string> register_focused_target(
      std::size_t index, const std::atomic<std::uint64_t>& generation,
      std::uint64_t ticket) override {
    return target::register_focused_target(engine_, index, generation, ticket);
  }
  std::expected<std::string, std::string> check_slot_target(std::size_t index) override {
    return target::check_slot_target(engine_, index);
  }
  std::expected<std::string, std::string> refind_target(
      std::size_t index, const corvane::TargetLocator& locator) override {
    return target::refind_target(engine_, index, locator);
  }
  std::expected<void, std::string> deliver_text(std::size_t index, std::string_view text,
                                                const std::atomic<std::uint64_t>& generation,
                                                std::uint64_t ticket, bool& sent) override {
    return target::deliver_text(engine_, index, text, generation, ticket, sent);
  }
  // at() throws std::out_of_range for an index past the bindings. reset() empties the binding in
  // place.
  void clear_binding(std::size_t index) override { engine_.bindings.at(index).reset(); }
  // A missing binding gives nullopt. Otherwise label, description and locator are copied out of
  // the bound entry.
  std::optional<TargetBindingInfo> binding(std::size_t index) const override {
    const auto& bound = engine_.bindings.at(index);
    if (!bound) {
      return std::nullopt;
    }
    return TargetBindingInfo{bound->label, bound->description, bound->locator};
  }

 private:
  target::TargetEngine engine_;
};

}  // namespace

std::expected<std::unique_ptr<OpenCapture>, std::string> MicrophonesAudioHost::open_microphone(
    const corvane::MicrophoneSettings& microphone, std::uint64_t max_seconds, std::int8_t gain_db) {
  // host_ must not be null; it is dereferenced unchecked.
  auto capture = audio::open_microphone(*host_, microphone, max_seconds, gain_db);
  if (!capture) {
    return std::unexpected(std::move(capture.error()));
  }
  return std::make_unique<AudioCaptureAdapter>(std::move(*capture));
}

std::expected<std::unique_ptr<TargetTable>, std::string> TargetTablesEngine::init_ui_automation() {
  auto engine = target::init_ui_automation(services_);
  if (!engine) {
    return std::unexpected(std::move(engine.error()));
  }
  return std::make_unique<TargetEngineAdapter>(std::move(*engine));
}

}  // namespace sayloom::runtime
