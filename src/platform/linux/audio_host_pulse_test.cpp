// Runs against the PulseAudio test server of scripts/with-desktop.
#include "platform/linux/audio_host_pulse.h"
#include "platform/testing/pulse_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sayloom::platform {
namespace {

using testing::env;
using Module = testing::PulseModule;

using namespace std::chrono_literals;

// Collects what an input stream delivers; the callbacks run on the stream's thread.
struct Collector {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::byte> bytes;
  std::optional<std::string> error;
  std::size_t sample_bytes = 4;

  InputDataCallback data() {
    return [this](const void* samples, std::size_t count) {
      std::lock_guard lock(mutex);
      const auto* begin = static_cast<const std::byte*>(samples);
      bytes.insert(bytes.end(), begin, begin + count * sample_bytes);
      changed.notify_all();
    };
  }
  StreamErrorCallback failed() {
    return [this](const std::string& message) {
      std::lock_guard lock(mutex);
      error = message;
      changed.notify_all();
    };
  }
  template <typename Predicate>
  bool wait_for(Predicate predicate, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return predicate(); });
  }
};

std::optional<AudioEndpoint> find_endpoint(AudioHost& host, const std::string& id) {
  auto endpoints = host.endpoints();
  if (!endpoints) {
    return std::nullopt;
  }
  for (const AudioEndpoint& endpoint : *endpoints) {
    if (endpoint.id == id) {
      return endpoint;
    }
  }
  return std::nullopt;
}

TEST(AudioHostPulseTest, ListsBothDirectionsWithoutMonitors) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  AudioHostPulse host;
  auto endpoints = host.endpoints();
  ASSERT_TRUE(endpoints) << endpoints.error();
  bool mic = false;
  bool speaker = false;
  for (const AudioEndpoint& endpoint : *endpoints) {
    EXPECT_FALSE(endpoint.id.ends_with(".monitor")) << endpoint.id;
    EXPECT_TRUE(endpoint.name.has_value()) << endpoint.id;
    if (endpoint.id == env("SAYLOOM_TEST_MIC_SOURCE")) {
      mic = endpoint.direction == AudioDirection::kCapture;
    }
    if (endpoint.id == env("SAYLOOM_TEST_SPEAKER")) {
      speaker = endpoint.direction == AudioDirection::kPlayback;
    }
  }
  EXPECT_TRUE(mic);
  EXPECT_TRUE(speaker);
}

TEST(AudioHostPulseTest, GivesTheServersDefaults) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  AudioHostPulse host;
  auto input = host.default_input();
  ASSERT_TRUE(input) << input.error();
  ASSERT_TRUE(*input);
  EXPECT_EQ((*input)->id, env("SAYLOOM_TEST_MIC_SOURCE"));
  EXPECT_EQ((*input)->direction, AudioDirection::kCapture);
  auto output = host.default_output();
  ASSERT_TRUE(output) << output.error();
  ASSERT_TRUE(*output);
  EXPECT_EQ((*output)->id, env("SAYLOOM_TEST_SPEAKER"));
  EXPECT_EQ((*output)->direction, AudioDirection::kPlayback);
}

// Streams run in float at the device's own rate and channel count, whatever the device's own
// sample format: the server converts, as a shared-mode stream gets the mix format on the
// platform the program comes from, so 24-bit microphones and speakers work like any other.
TEST(AudioHostPulseTest, GivesEveryDeviceAFloatFormatAtItsOwnRateAndChannels) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  AudioHostPulse host;
  const std::string suffix = "_" + std::to_string(::getpid());
  std::vector<std::unique_ptr<testing::TestMicrophone>> sources;
  std::vector<std::pair<AudioEndpoint, AudioFormat>> cases = {
      {{env("SAYLOOM_TEST_MIC_SOURCE"), AudioDirection::kCapture, {}},
       {48000, 2, SampleType::kF32}},
      {{"sayloom_pipe_s32", AudioDirection::kCapture, {}}, {48000, 1, SampleType::kF32}},
      {{"sayloom_pipe_f32", AudioDirection::kCapture, {}}, {44100, 2, SampleType::kF32}},
      {{env("SAYLOOM_TEST_SPEAKER"), AudioDirection::kPlayback, {}}, {48000, 2, SampleType::kF32}},
  };
  for (const testing::PulseDeviceFormat& format : testing::kCommonDeviceFormats) {
    sources.push_back(testing::make_test_microphone(
        "sayloom_host_" + testing::describe(format) + suffix, format));
    ASSERT_TRUE(sources.back()->loaded());
    cases.push_back({{sources.back()->name(), AudioDirection::kCapture, {}},
                     {format.rate, format.channels, SampleType::kF32}});
  }
  Module sink24("module-null-sink sink_name=sayloom_host_s24_sink" + suffix +
                " norewinds=1 format=s24le rate=96000 channels=1");
  ASSERT_TRUE(sink24.loaded());
  cases.push_back({{"sayloom_host_s24_sink" + suffix, AudioDirection::kPlayback, {}},
                   {96000, 1, SampleType::kF32}});
  for (const auto& [endpoint, format] : cases) {
    auto found = host.default_format(endpoint);
    ASSERT_TRUE(found) << endpoint.id << ": " << found.error();
    EXPECT_EQ(*found, format) << endpoint.id;
  }
  auto missing = host.default_format({"no_such_source", AudioDirection::kCapture, std::nullopt});
  EXPECT_FALSE(missing);
}

TEST(AudioHostPulseTest, DeliversExactlyWhatAPipeSourceGets) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  AudioHostPulse host;
  Collector collector;
  auto stream =
      host.build_input_stream({"sayloom_pipe_s32", AudioDirection::kCapture, {}},
                              {48000, 1, SampleType::kS32}, collector.data(), collector.failed());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());

  std::vector<std::int32_t> written(9600);
  for (std::size_t i = 0; i < written.size(); ++i) {
    written[i] = static_cast<std::int32_t>(i * 2654435761u);
  }
  const int fifo = ::open(env("SAYLOOM_TEST_PIPE_S32").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(::write(fifo, written.data(), written.size() * 4),
            static_cast<ssize_t>(written.size() * 4));
  ::close(fifo);

  ASSERT_TRUE(collector.wait_for([&] { return collector.bytes.size() >= written.size() * 4; }));
  ASSERT_TRUE((*stream)->pause());
  std::lock_guard lock(collector.mutex);
  std::vector<std::int32_t> received(collector.bytes.size() / 4);
  std::memcpy(received.data(), collector.bytes.data(), received.size() * 4);
  EXPECT_EQ(received, written);
  EXPECT_FALSE(collector.error);
}

TEST(AudioHostPulseTest, FailsTheStreamOfAnUnpluggedDevice) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  Module sink("module-null-sink sink_name=sayloom_unplug_sink norewinds=1");
  Module source(
      "module-remap-source master=sayloom_unplug_sink.monitor source_name=sayloom_unplug_mic");
  ASSERT_TRUE(sink.loaded() && source.loaded());
  AudioHostPulse host;
  auto endpoint = find_endpoint(host, "sayloom_unplug_mic");
  ASSERT_TRUE(endpoint);
  auto format = host.default_format(*endpoint);
  ASSERT_TRUE(format) << format.error();
  Collector collector;
  collector.sample_bytes = format->type == SampleType::kS16 ? 2 : 4;
  auto stream = host.build_input_stream(*endpoint, *format, collector.data(), collector.failed());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(collector.wait_for([&] { return !collector.bytes.empty(); }));

  source.unload();
  ASSERT_TRUE(collector.wait_for([&] { return collector.error.has_value(); }, 2000ms));
  std::lock_guard lock(collector.mutex);
  EXPECT_EQ(*collector.error, "Entity killed");
}

TEST(AudioHostPulseTest, PausesAndStartsAgain) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  AudioHostPulse host;
  auto input = host.default_input();
  ASSERT_TRUE(input && *input);
  Collector collector;
  collector.sample_bytes = 2;
  auto stream = host.build_input_stream(**input, {48000, 2, SampleType::kS16}, collector.data(),
                                        collector.failed());
  ASSERT_TRUE(stream) << stream.error();
  // Built streams start paused.
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(collector.mutex);
    EXPECT_TRUE(collector.bytes.empty());
  }
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(collector.wait_for([&] { return collector.bytes.size() > 4800; }));
  ASSERT_TRUE((*stream)->pause());
  std::size_t paused_at = 0;
  {
    std::lock_guard lock(collector.mutex);
    paused_at = collector.bytes.size();
  }
  std::this_thread::sleep_for(150ms);
  {
    std::lock_guard lock(collector.mutex);
    EXPECT_EQ(collector.bytes.size(), paused_at);
  }
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(collector.wait_for([&] { return collector.bytes.size() > paused_at; }));
}

TEST(AudioHostPulseTest, AsksAnOutputStreamForDataWithItsTiming) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  AudioHostPulse host;
  auto output = host.default_output();
  ASSERT_TRUE(output && *output);
  auto format = host.default_format(**output);
  ASSERT_TRUE(format) << format.error();
  ASSERT_NE(format->type, SampleType::kOther);

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t samples = 0;
  bool timing_ordered = true;
  auto stream = host.build_output_stream(
      **output, *format,
      [&](void* data, std::size_t count, const OutputTiming& timing) {
        std::memset(data, 0, count * (format->type == SampleType::kS16 ? 2 : 4));
        std::lock_guard lock(mutex);
        samples += count;
        timing_ordered = timing_ordered && timing.playback >= timing.callback;
        changed.notify_all();
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(samples, 0u);
  }
  ASSERT_TRUE((*stream)->start());
  // Half a second of sound is asked for within a second.
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(
      lock, 2s, [&] { return samples >= std::size_t{format->rate} * format->channels / 2; }));
  EXPECT_TRUE(timing_ordered);
}

TEST(AudioHostPulseTest, ReportsAMissingServer) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  const std::string saved = env("PULSE_SERVER");
  setenv("PULSE_SERVER", "unix:/nonexistent/sayloom-no-server", 1);
  AudioHostPulse host;
  auto input = host.default_input();
  auto endpoints = host.endpoints();
  setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_FALSE(input);
  ASSERT_FALSE(endpoints);
  EXPECT_EQ(endpoints.error(), "Connection refused");
}

}  // namespace
}  // namespace sayloom::platform
