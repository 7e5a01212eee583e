#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_host.h"

namespace sayloom::audio {

// Device ids as the settings store them: "wasapi", ":" and the audio layer's stable endpoint
// id. The prefix is kept on every platform so that stored ids stay readable wherever they were
// made.
std::string format_device_id(std::string_view endpoint_id);

// The endpoint id inside a stored device id. The prefix is matched without regard to ASCII
// case; everything after the first colon (possibly empty, possibly holding colons) is the
// endpoint id. nullopt when there is no colon or the prefix is another one.
std::optional<std::string> parse_device_id(std::string_view device_id);

// The name shown for an endpoint: the layer's display name, or "오디오 장치" without one.
std::string device_display_name(const platform::AudioEndpoint& endpoint);

}  // namespace sayloom::audio
