#pragma once

// The runtime's microphone test on the real test of src/mic_test, over the audio layer and the
// runtime's clocks. src/app builds it once and hands it to the runtime in Services.

#include <memory>

#include "mic_test/mic_test.h"
#include "platform/audio_host.h"
#include "runtime/clock.h"
#include "runtime/services.h"

namespace sayloom::runtime {

// Runtime worker thread only; the host is shared and safe on any thread.
class MicTestAudioHost final : public MicTest {
 public:
  // `clock` (the system's when null) must run on the steady clock's time line (the system clock, or
  // a test clock whose instants the test also hands to the audio layer), because the playback's end
  // instant comes from the audio layer's steady-clock timings.
  MicTestAudioHost(std::shared_ptr<platform::AudioHost> host, std::shared_ptr<Clock> clock);

  const protocol::MicTestSnapshot& published() const override { return state_.view; }
  void reset() override;
  std::expected<void, std::string> start(std::string id,
                                         const corvane::MicrophoneSettings& microphone) override;
  std::expected<void, std::string> finish() override;
  std::expected<void, std::string> play(std::int8_t gain_db) override;
  void stop_playback() override;
  MicTestTick tick() override;

  // The test itself, for tests that look inside it.
  mic_test::MicTestState& state() { return state_; }

 private:
  mic_test::MicTestState state_;
};

}  // namespace sayloom::runtime
