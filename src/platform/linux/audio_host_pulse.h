#pragma once

#include "platform/audio_host.h"

namespace sayloom::platform {

// The audio layer on the PulseAudio client library (also served by PipeWire's pulse server).
// Endpoint ids are PulseAudio source and sink names; monitor sources (which record what a sink
// plays) are no endpoints. Every query opens its own short connection and every stream owns
// its connection, so a device or server that goes away fails only what used it, and the host
// itself keeps no state: any thread may call it.
class AudioHostPulse final : public AudioHost {
 public:
  std::expected<std::optional<AudioEndpoint>, std::string> default_input() override;
  std::expected<std::optional<AudioEndpoint>, std::string> default_output() override;
  std::expected<std::vector<AudioEndpoint>, std::string> endpoints() override;
  std::expected<AudioFormat, std::string> default_format(const AudioEndpoint& endpoint) override;
  std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      const AudioEndpoint& endpoint, const AudioFormat& format, InputDataCallback on_data,
      StreamErrorCallback on_error) override;
  std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(
      const AudioEndpoint& endpoint, const AudioFormat& format, OutputDataCallback on_data,
      StreamErrorCallback on_error) override;
};

}  // namespace sayloom::platform
