/*
 * Checks that stored ids parse as defined, covering case-folded prefixes, empty and colon-holding
 * endpoint ids and malformed ids, that formatted ids read back, and the fallback display name.
 */
#include "audio/device_id.h"

#include <gtest/gtest.h>

namespace sayloom::audio {
namespace {

TEST(DeviceIdTest, ReadsStoredIdsAsDefined) {
  struct Case {
    const char* stored;
    std::optional<std::string> endpoint;
  };
  const Case cases[] = {
      {"wasapi:alsa_input.usb-mic", "alsa_input.usb-mic"},
      {"WASAPI:alsa_input.usb-mic", "alsa_input.usb-mic"},
      {"WaSaPi:x", "x"},
      {"wasapi:", ""},
      {"wasapi:{0.0.1}.{guid}:more", "{0.0.1}.{guid}:more"},
      {"wasapi", std::nullopt},
      {"", std::nullopt},
      {"alsa:mic", std::nullopt},
      {"wasapix:mic", std::nullopt},
      {"wasap:mic", std::nullopt},
      {":mic", std::nullopt},
  };
  for (const Case& c : cases) {
    // Streaming the stored id names which table row failed.
    EXPECT_EQ(parse_device_id(c.stored), c.endpoint) << c.stored;
  }
}

TEST(DeviceIdTest, FormatsIdsThatReadBack) {
  EXPECT_EQ(format_device_id("sayloom_mic"), "wasapi:sayloom_mic");
  // Colons in the endpoint id survive the round trip because parsing splits at the first colon
  // only.
  EXPECT_EQ(parse_device_id(format_device_id("a:b")), "a:b");
}

TEST(DeviceIdTest, NamesAnEndpointWithoutNameAsAudioDevice) {
  platform::AudioEndpoint endpoint{"id", platform::AudioDirection::kCapture, std::nullopt};
  EXPECT_EQ(device_display_name(endpoint), "오디오 장치");
  // An empty name falls back like a missing one.
  endpoint.name = "";
  EXPECT_EQ(device_display_name(endpoint), "오디오 장치");
  endpoint.name = "USB 마이크";
  EXPECT_EQ(device_display_name(endpoint), "USB 마이크");
}

}  // namespace
}  // namespace sayloom::audio
