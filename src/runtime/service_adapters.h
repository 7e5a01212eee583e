#pragma once

// The runtime's services on the program's real audio and input-target code. src/app builds
// them once and hands them to the runtime worker in Services.

#include <memory>

#include "platform/audio_host.h"
#include "runtime/services.h"
#include "target/target_engine.h"

namespace sayloom::runtime {

// Microphone captures through the audio layer (audio::open_microphone). Runtime worker thread
// only; the host is shared and safe on any thread.
class MicrophonesAudioHost final : public Microphones {
 public:
  explicit MicrophonesAudioHost(std::shared_ptr<platform::AudioHost> host)
      : host_(std::move(host)) {}

  std::expected<std::unique_ptr<OpenCapture>, std::string> open_microphone(
      const corvane::MicrophoneSettings& microphone, std::uint64_t max_seconds,
      std::int8_t gain_db) override;

 private:
  std::shared_ptr<platform::AudioHost> host_;
};

// Target tables on the input-target engine (target::TargetEngine): each table is one engine
// sharing the accessibility, key and clipboard services. Runtime worker thread only.
class TargetTablesEngine final : public TargetTables {
 public:
  explicit TargetTablesEngine(target::TargetServices services) : services_(std::move(services)) {}

  std::expected<std::unique_ptr<TargetTable>, std::string> init_ui_automation() override;

 private:
  target::TargetServices services_;
};

}  // namespace sayloom::runtime
