/*
 * Builds stored ids as prefix, colon and endpoint id, reads them back matching the prefix in any
 * ASCII case, and picks an endpoint's shown name.
 */
#include "audio/device_id.h"

namespace sayloom::audio {
namespace {

constexpr std::string_view kPrefix = "wasapi";

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string format_device_id(std::string_view endpoint_id) {
  std::string id(kPrefix);
  id += ':';
  id += endpoint_id;
  return id;
}

std::optional<std::string> parse_device_id(std::string_view device_id) {
  const std::size_t colon = device_id.find(':');
  // The first colon must sit right after the six prefix characters, so "wasap:mic" fails and the
  // loop below reads only valid indices.
  if (colon == std::string_view::npos || colon != kPrefix.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (ascii_lower(device_id[i]) != kPrefix[i]) {
      return std::nullopt;
    }
  }
  return std::string(device_id.substr(colon + 1));
}

std::string device_display_name(const platform::AudioEndpoint& endpoint) {
  if (endpoint.name && !endpoint.name->empty()) {
    return *endpoint.name;
  }
  return "오디오 장치";
}

}  // namespace sayloom::audio
