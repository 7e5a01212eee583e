#include "audio/devices.h"

#include "audio/device_id.h"

namespace sayloom::audio {

std::expected<MicrophoneList, std::string> list_input_devices(platform::AudioHost& host) {
  MicrophoneList list;
  // A default that cannot be asked for counts as none; only the enumeration's failure is
  // reported.
  if (auto default_input = host.default_input(); default_input && *default_input) {
    list.defaultName = device_display_name(**default_input);
  }
  auto endpoints = host.endpoints();
  if (!endpoints) {
    return std::unexpected("A backend-specific error has occurred: " + endpoints.error());
  }
  for (const platform::AudioEndpoint& endpoint : *endpoints) {
    if (endpoint.direction == platform::AudioDirection::kCapture && !endpoint.id.empty()) {
      list.devices.emplace_back(format_device_id(endpoint.id), device_display_name(endpoint));
    }
  }
  return list;
}

}  // namespace sayloom::audio
