/*
 * Runs list_input_devices against a fake host: capture endpoints are listed in insertion order
 * with formatted ids and fallback names, playback endpoints are dropped, the default input yields
 * only a name, an empty host gives an empty list, and an enumeration error returns prefixed.
 */
#include "audio/devices.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_audio_host.h"

namespace sayloom::audio {
namespace {

using platform::AudioDirection;
using platform::FakeAudioHost;

// Wraps the id, direction and name into the fake host's endpoint record; its other fields keep
// their defaults.
FakeAudioHost::Endpoint endpoint(std::string id, AudioDirection direction,
                                 std::optional<std::string> name) {
  FakeAudioHost::Endpoint e;
  e.endpoint = {std::move(id), direction, std::move(name)};
  return e;
}

TEST(DevicesTest, ListsCaptureDevicesInOrderWithTheDefaultName) {
  FakeAudioHost host;
  host.add(endpoint("mic_a", AudioDirection::kCapture, "USB 마이크"));
  host.add(endpoint("speaker", AudioDirection::kPlayback, "스피커"));
  // Sharing mic_a's name, this endpoint shows that duplicate names are listed twice.
  host.add(endpoint("mic_b", AudioDirection::kCapture, "USB 마이크"));
  host.add(endpoint("mic_c", AudioDirection::kCapture, std::nullopt));
  host.set_default_input("mic_b");
  // A default output must change neither the capture list nor defaultName.
  host.set_default_output("speaker");

  auto list = list_input_devices(host);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->defaultName, "USB 마이크");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"wasapi:mic_a", "USB 마이크"},
      {"wasapi:mic_b", "USB 마이크"},
      {"wasapi:mic_c", "오디오 장치"}};
  EXPECT_EQ(list->devices, expected);
}

TEST(DevicesTest, GivesNoDefaultAndNoDevicesOnAnEmptySystem) {
  FakeAudioHost host;
  auto list = list_input_devices(host);
  ASSERT_TRUE(list);
  // Without endpoints or a default, the result equals a value-initialised list.
  EXPECT_EQ(*list, MicrophoneList{});
}

TEST(DevicesTest, NamesAnUnnamedDefaultAudioDevice) {
  FakeAudioHost host;
  host.add(endpoint("mic", AudioDirection::kCapture, std::nullopt));
  host.set_default_input("mic");
  auto list = list_input_devices(host);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->defaultName, "오디오 장치");
}

TEST(DevicesTest, PassesTheLayersTextOnWhenTheEnumerationFails) {
  FakeAudioHost host;
  host.set_query_error("Connection refused");
  auto list = list_input_devices(host);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "A backend-specific error has occurred: Connection refused");
}

}  // namespace
}  // namespace sayloom::audio
