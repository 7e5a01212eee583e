/*
 * Checks the playback code by calling the conversions, `playback_value` and the data callbacks
 * directly. Callbacks get feeds built by `feed_of` and hand-made timings, and their output buffers
 * and emitted events are then compared against values worked out by hand. The last test drives a
 * `PlaybackChannel` to its two-event limit and drains it.
 */
#include "mic_test/playback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace sayloom::mic_test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Each feed gets its own fresh channel, so events from one test never reach another.
PlaybackFeed feed_of(std::vector<float> sample, std::uint32_t rate, std::uint16_t channels,
                     float gain = 1.0F) {
  return PlaybackFeed{
      .events = std::make_shared<PlaybackChannel>(),
      .sample = std::make_shared<const std::vector<float>>(std::move(sample)),
      .position = 0,
      .outputRate = rate,
      .gain = gain,
      .channels = channels,
      .endSent = false,
  };
}

TEST(PlaybackTest, ConvertsToEachOutputFormat) {
  struct Case {
    float value;
    std::int32_t i32;
    std::int16_t i16;
    std::uint16_t u16;
  };
  const Case cases[] = {
      {1.0F, 2147483647, 32767, 65535},
      {-1.0F, -2147483647 - 1, -32768, 0},
      {0.5F, 1073741824, 16384, 49152},
      {0.0F, 0, 0, 32768},
      {-0.5F, -1073741824, -16384, 16384},
      {0.99999994F, 2147483520, 32767, 65535},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(to_i32(c.value), c.i32);
    EXPECT_EQ(to_i16(c.value), c.i16);
    EXPECT_EQ(to_u16(c.value), c.u16);
  }
}

TEST(PlaybackTest, GainFactorsInSinglePrecision) {
  EXPECT_EQ(gain_factor(0), 1.0F);
  // 10^(12/20), the factor the interpolation cases below reuse to push samples past full scale.
  EXPECT_FLOAT_EQ(gain_factor(12), 3.981072F);
  EXPECT_FLOAT_EQ(gain_factor(-12), 0.25118864F);
  EXPECT_FLOAT_EQ(gain_factor(6), 1.9952623F);
}

TEST(PlaybackTest, InterpolatesBetweenNeighboursAtTheOutputRate) {
  const std::vector<float> sample = {0.0F, 0.3F, -0.6F};
  struct Case {
    std::uint64_t position;
    std::uint32_t rate;
    float gain;
    std::optional<float> value;
  };
  // Position 4 at 48000 Hz: i = 1, t = 1/3, and both neighbours clamp, 0.3 times 3.98 to 1 and
  // -0.6 times 3.98 to -1.
  const Case cases[] = {
      // 16 kHz: every frame is one sample unchanged.
      {0, 16000, 1.0F, 0.0F},
      {1, 16000, 1.0F, 0.3F},
      {2, 16000, 1.0F, -0.6F},
      {3, 16000, 1.0F, std::nullopt},
      // 48 kHz: three frames per sample, t = 0, 1/3, 2/3 towards the next one.
      {0, 48000, 1.0F, 0.0F},
      {1, 48000, 1.0F, 0.3F * (1.0F / 3.0F)},
      {2, 48000, 1.0F, 0.3F * (2.0F / 3.0F)},
      {3, 48000, 1.0F, 0.3F},
      // The last sample is used alone, then the sound is over.
      {7, 48000, 1.0F, -0.6F},
      {8, 48000, 1.0F, -0.6F},
      {9, 48000, 1.0F, std::nullopt},
      // Each neighbour is scaled and clamped before the interpolation.
      {4, 48000, 3.981072F, 1.0F * (2.0F / 3.0F) + (-1.0F) * (1.0F / 3.0F)},
      {1, 16000, 3.981072F, 1.0F},
      {2, 16000, 3.981072F, -1.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.position << " at " << c.rate << " x" << c.gain);
    const std::optional<float> value = playback_value(sample, c.position, c.rate, c.gain);
    ASSERT_EQ(value.has_value(), c.value.has_value());
    if (value) {
      // The interpolation is computed in float, so the comparison allows a small error.
      EXPECT_NEAR(*value, *c.value, 1e-6);
    }
  }
}

TEST(PlaybackTest, ANotANumberSamplePlaysAsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> sample = {nan, 0.5F, nan};
  EXPECT_EQ(playback_value(sample, 0, 16000, 1.0F), 0.0F);
  EXPECT_EQ(playback_value(sample, 2, 16000, 1.0F), 0.0F);
  // Halfway between 0.5 and a NaN neighbour: the NaN counts as 0.
  EXPECT_NEAR(*playback_value(sample, 3, 32000, 1.0F), 0.25F, 1e-6);

  PlaybackFeed feed = feed_of(sample, 16000, 1);
  std::vector<std::int16_t> out(3, 123);
  // A default timing has equal callback and playback instants; three mono frames exactly cover the
  // sample, so the end is not reached in this buffer.
  playback_callback_i16(feed, out.data(), out.size(), {});
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 16384, 0}));
}

TEST(PlaybackTest, AnIncompleteLastFrameWritesOnlyTheSamplesThatExist) {
  PlaybackFeed feed = feed_of({0.25F, 0.5F, 0.75F}, 16000, 2);
  // Five samples of a stereo stream: two full frames and one left channel; the guard value
  // after them must stay.
  std::vector<float> out(6, 9.0F);
  playback_callback_f32(feed, out.data(), 5, {});
  EXPECT_EQ(out, (std::vector<float>{0.25F, 0.25F, 0.5F, 0.5F, 0.75F, 9.0F}));
  // The partial third frame still counts as one position step.
  EXPECT_EQ(feed.position, 3U);
}

TEST(PlaybackTest, EachFormatCarriesTheSameValueOnEveryChannel) {
  const std::vector<float> sample = {0.5F, -1.0F};
  {
    PlaybackFeed feed = feed_of(sample, 16000, 2);
    std::vector<std::int32_t> out(4);
    playback_callback_i32(feed, out.data(), out.size(), {});
    EXPECT_EQ(
        out, (std::vector<std::int32_t>{1073741824, 1073741824, -2147483647 - 1, -2147483647 - 1}));
  }
  {
    PlaybackFeed feed = feed_of(sample, 16000, 2);
    std::vector<std::uint16_t> out(6);
    // Six samples in stereo make three frames; the third is past the two-sample end and is written
    // as 32768, the silence of offset binary.
    playback_callback_u16(feed, out.data(), out.size(), {});
    EXPECT_EQ(out, (std::vector<std::uint16_t>{49152, 49152, 0, 0, 32768, 32768}));
  }
}

TEST(PlaybackTest, TheEndIsReportedOnceWithTheInstantItWillBeHeard) {
  // Two samples at 48000 Hz last six output frames, since frame p plays while p times 16000 /
  // 48000 is below 2.
  PlaybackFeed feed = feed_of({0.1F, 0.2F}, 48000, 1);
  // Five hours since the clock's epoch keeps the instants away from zero, so subtracting 5 ms
  // later stays positive.
  const SteadyClock::time_point asked{SteadyClock::duration(std::chrono::hours(5))};
  const platform::OutputTiming timing{asked, asked + 30ms};
  std::vector<float> out(10);
  playback_callback_f32(feed, out.data(), out.size(), timing);
  EXPECT_TRUE(feed.endSent);
  // Frames 0..5 play the two samples; frame 6 is the first past the end.
  EXPECT_NE(out[5], 0.0F);
  EXPECT_EQ(out[6], 0.0F);
  std::optional<PlaybackEvent> event = feed.events->try_receive();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, PlaybackEvent::Kind::kEnded);
  // Callback instant plus 30 ms latency plus 6 frames, 6e9 / 48000 = 125000 ns.
  EXPECT_EQ(event->endedAt, asked + 30ms + std::chrono::nanoseconds(6 * 1'000'000'000LL / 48000));
  // `endSent` is already set, so the second buffer plays silence and queues no second event.
  playback_callback_f32(feed, out.data(), out.size(), timing);
  EXPECT_FALSE(feed.events->try_receive());
  EXPECT_EQ(out, std::vector<float>(10, 0.0F));
}

TEST(PlaybackTest, APlaybackTimestampBeforeTheCallbackCountsAsNoLatency) {
  PlaybackFeed feed = feed_of({0.1F}, 16000, 1);
  const SteadyClock::time_point asked{SteadyClock::duration(std::chrono::hours(5))};
  std::vector<float> out(2);
  // Playback 5 ms before the callback counts as zero latency, so only the one-frame offset of 1e9
  // / 16000 = 62500 ns remains.
  playback_callback_f32(feed, out.data(), out.size(), {asked, asked - 5ms});
  std::optional<PlaybackEvent> event = feed.events->try_receive();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->endedAt, asked + std::chrono::nanoseconds(1'000'000'000LL / 16000));
}

TEST(PlaybackTest, TheChannelHoldsTwoEventsAndDropsTheRest) {
  PlaybackChannel channel;
  const SteadyClock::time_point at{SteadyClock::duration(42)};
  EXPECT_TRUE(channel.try_send_ended(at));
  // Goes through the error callback so that the prefix is checked on the received message.
  playback_error_callback(channel, "Entity killed");
  // The channel already holds two events, so this send is refused before it can overwrite the
  // stored message.
  EXPECT_FALSE(channel.try_send_failed("late"));
  EXPECT_FALSE(channel.try_send_ended(at));
  std::optional<PlaybackEvent> first = channel.try_receive();
  std::optional<PlaybackEvent> second = channel.try_receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->kind, PlaybackEvent::Kind::kEnded);
  EXPECT_EQ(first->endedAt, at);
  EXPECT_EQ(second->kind, PlaybackEvent::Kind::kFailed);
  // The failure prefix constant followed by the layer message unchanged.
  EXPECT_EQ(second->message, "출력이 중단되었습니다. 장치 연결 후 다시 들으세요. Entity killed");
  EXPECT_FALSE(channel.try_receive());
  // Draining both events frees the slots for new sends.
  EXPECT_TRUE(channel.try_send_ended(at));
}

}  // namespace
}  // namespace sayloom::mic_test
