/*
 * Plays a 16 kHz float sample on an output stream. Each output frame is resampled from an integer
 * frame counter by linear interpolation, converted to the stream's sample type, and written to
 * every channel of that frame. The four typed callbacks all go through `fill`, which advances
 * `PlaybackFeed::position` once per frame. The first frame past the sample's end sends an ended
 * event, with the instant it will be heard, into a `PlaybackChannel` that the runtime worker
 * drains with `try_receive`. The error callback sends a failed event through the same two-slot
 * channel.
 */
#include "mic_test/playback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace sayloom::mic_test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Scales nothing itself; callers pass sample times gain, so 0.3 times 3.98 gives 1.19 and clamps
// to 1.0.
float clamp_unit(float value) {
  // A sample that is not a number would otherwise survive the clamp and reach the device.
  if (std::isnan(value)) {
    return 0.0F;
  }
  return std::clamp(value, -1.0F, 1.0F);
}

// `write` receives the interleaved buffer index and the converted-from value, which lets one loop
// serve every output type.
template <typename Write>
void fill(PlaybackFeed& feed, std::size_t count, const platform::OutputTiming& timing,
          Write write) {
  // The device asked for this buffer at `callback` and will play its first frame at `playback`.
  const auto latency = timing.playback > timing.callback ? timing.playback - timing.callback
                                                         : SteadyClock::duration::zero();
  // A zero channel count is treated as one; with zero, `first` would never advance and the loop
  // would not end.
  const std::size_t channels = std::max<std::size_t>(feed.channels, 1);
  const std::vector<float>& sample = *feed.sample;
  // `k` counts frames within this buffer and only times the end event, while `feed.position`
  // counts frames across all buffers.
  for (std::size_t first = 0, k = 0; first < count; first += channels, ++k) {
    // The position keeps advancing past the end, so every later frame also yields nullopt and
    // plays as silence.
    const std::uint64_t p = feed.position++;
    std::optional<float> value = playback_value(sample, p, feed.outputRate, feed.gain);
    if (!value) {
      value = 0.0F;
      // `endSent` is set whether or not the send succeeds, so the end is offered at most once per
      // feed.
      if (!feed.endSent) {
        feed.endSent = true;
        // Offset of frame k at the output rate, for example frame 6 at 48000 Hz gives 6e9 / 48000
        // = 125000 ns after the buffer's first frame plays.
        const auto offset = std::chrono::nanoseconds(
            static_cast<std::int64_t>(k * std::uint64_t{1'000'000'000} / feed.outputRate));
        (void)feed.events->try_send_ended(timing.callback + latency + offset);
      }
    }
    // A last incomplete frame gets only the samples the buffer has room for.
    const std::size_t end = std::min(count, first + channels);
    // With 5 samples in stereo, the third frame starts at 4 and ends at 5, so only index 4 is
    // written.
    for (std::size_t index = first; index < end; ++index) {
      write(index, *value);
    }
  }
}

}  // namespace

// Reserves a slot in `queued_` before pushing, and undoes the reservation on either refusal, so at
// most kCapacity items are ever queued.
bool PlaybackChannel::try_send_ended(SteadyClock::time_point at) {
  if (queued_.fetch_add(1) >= kCapacity) {
    queued_.fetch_sub(1);
    return false;
  }
  // Stores the tick count of the steady clock's own duration; `try_receive` rebuilds it with the
  // same duration type, so the instant comes back exactly.
  const Item item{.failed = false, .endedAtNs = at.time_since_epoch().count()};
  if (!items_.bounded_push(item)) {
    queued_.fetch_sub(1);
    return false;
  }
  return true;
}

// The capacity check comes before the message is written, so a refused failure leaves the stored
// message as it was.
bool PlaybackChannel::try_send_failed(std::string message) {
  if (queued_.fetch_add(1) >= kCapacity) {
    queued_.fetch_sub(1);
    return false;
  }
  {
    std::lock_guard lock(messageMutex_);
    // The message goes into the single slot before the item is queued, so whoever pops the item
    // finds the message already there.
    message_ = std::move(message);
  }
  if (!items_.bounded_push(Item{.failed = true, .endedAtNs = 0})) {
    queued_.fetch_sub(1);
    return false;
  }
  return true;
}

std::optional<PlaybackEvent> PlaybackChannel::try_receive() {
  Item item;
  if (!items_.pop(item)) {
    return std::nullopt;
  }
  // Releasing the slot only after a successful pop lets senders fill it again.
  queued_.fetch_sub(1);
  PlaybackEvent event;
  if (item.failed) {
    event.kind = PlaybackEvent::Kind::kFailed;
    std::lock_guard lock(messageMutex_);
    event.message = message_;
  } else {
    event.kind = PlaybackEvent::Kind::kEnded;
    event.endedAt = SteadyClock::time_point(SteadyClock::duration(item.endedAtNs));
  }
  return event;
}

// Example: position 4 at 48000 Hz gives n = 64000, i = 1, r = 16000, so t = 1/3 of the way from
// sample 1 to sample 2.
std::optional<float> playback_value(const std::vector<float>& sample, std::uint64_t position,
                                    std::uint32_t output_rate, float gain) {
  // A zero rate would divide by zero below; it is treated as the end of the sound.
  if (output_rate == 0) {
    return std::nullopt;
  }
  // The source place comes from the integer frame counter every time, so a long playback
  // keeps its exact place; nothing accumulates in floating point.
  const std::uint64_t n = position * kSampleRate;
  const std::uint64_t i = n / output_rate;
  const std::uint64_t r = n % output_rate;
  if (i >= sample.size()) {
    return std::nullopt;
  }
  const float a = clamp_unit(sample[i] * gain);
  // The last sample has no right neighbour, so it is held flat until the position moves past it.
  const float b = i + 1 < sample.size() ? clamp_unit(sample[i + 1] * gain) : a;
  const float t = static_cast<float>(r) / static_cast<float>(output_rate);
  return b * t + (1.0F - t) * a;
}

std::int32_t to_i32(float value) {
  // 1.0 scales to 2^31, one past the int32 maximum, so it takes the branch that returns the
  // maximum; -1.0 lands on the minimum.
  const double scaled = static_cast<double>(value) * 2147483648.0;
  if (std::isnan(scaled)) {
    return 0;
  }
  if (scaled >= 2147483648.0) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (scaled <= -2147483648.0) {
    return std::numeric_limits<std::int32_t>::min();
  }
  // The cast truncates toward zero, so 0.99999994 gives 2147483520.
  return static_cast<std::int32_t>(scaled);
}

std::int16_t to_i16(float value) {
  if (std::isnan(value)) {
    return 0;
  }
  // Scaling by 32768 and clamping at 32767 keeps 1.0 in range while 0.5 stays exactly 16384.
  const float scaled = std::clamp(value * 32768.0F, -32768.0F, 32767.0F);
  return static_cast<std::int16_t>(scaled);
}

std::uint16_t to_u16(float value) {
  // Flipping the top bit of the signed value gives offset binary: -1.0 maps to 0, 0.0 to 32768,
  // 1.0 to 65535.
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(value)) ^ 0x8000U);
}

float gain_factor(std::int8_t gain_db) {
  // For example, 6 dB gives about 1.995 and -12 dB about 0.251.
  return std::pow(10.0F, static_cast<float>(gain_db) / 20.0F);
}

void playback_callback_f32(PlaybackFeed& feed, void* out, std::size_t count,
                           const platform::OutputTiming& timing) {
  // `count` is in samples of the output type, not in frames.
  auto* samples = static_cast<float*>(out);
  fill(feed, count, timing, [&](std::size_t index, float v) { samples[index] = v; });
}

void playback_callback_i32(PlaybackFeed& feed, void* out, std::size_t count,
                           const platform::OutputTiming& timing) {
  auto* samples = static_cast<std::int32_t*>(out);
  fill(feed, count, timing, [&](std::size_t index, float v) { samples[index] = to_i32(v); });
}

void playback_callback_i16(PlaybackFeed& feed, void* out, std::size_t count,
                           const platform::OutputTiming& timing) {
  auto* samples = static_cast<std::int16_t*>(out);
  fill(feed, count, timing, [&](std::size_t index, float v) { samples[index] = to_i16(v); });
}

void playback_callback_u16(PlaybackFeed& feed, void* out, std::size_t count,
                           const platform::OutputTiming& timing) {
  auto* samples = static_cast<std::uint16_t*>(out);
  fill(feed, count, timing, [&](std::size_t index, float v) { samples[index] = to_u16(v); });
}

// The send's result is dropped: when the channel is already full, the failure is lost.
void playback_error_callback(PlaybackChannel& events, const std::string& layer_message) {
  std::string message(kPlaybackFailedPrefix);
  message += layer_message;
  (void)events.try_send_failed(std::move(message));
}

}  // namespace sayloom::mic_test
