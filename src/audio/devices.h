#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_host.h"

namespace sayloom::audio {

// The microphones the user can choose from.
struct MicrophoneList {
  // The default input device's display name (never its id); none without a default device.
  std::optional<std::string> defaultName;
  // (device id, display name) of every capture device, in the layer's order.
  std::vector<std::pair<std::string, std::string>> devices;

  bool operator==(const MicrophoneList&) const = default;
};

// Lists the capture devices. Only a failed enumeration fails, with "A backend-specific error
// has occurred: " and the layer's own description. Touches no capture; any thread may call it.
std::expected<MicrophoneList, std::string> list_input_devices(platform::AudioHost& host);

}  // namespace sayloom::audio
