#pragma once

// The microphone test's playback: the event channel from the audio thread to the runtime
// worker, the data callbacks that turn the 16 kHz sample into the output stream's rate and
// format, and the open playback the test keeps.

#include <boost/lockfree/queue.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.h"

namespace sayloom::mic_test {

inline constexpr std::string_view kPlaybackFailedPrefix =
    "출력이 중단되었습니다. 장치 연결 후 다시 들으세요. ";
inline constexpr std::string_view kPlaybackTimeoutMessage = "출력 장치를 확인한 뒤 다시 들으세요.";
inline constexpr std::chrono::seconds kPlaybackDeadline{10};

// The rate of the kept sample.
inline constexpr std::uint64_t kSampleRate = 16000;

// One playback event: the end of the sound (when its last sample is expected to be heard) or an
// output error with its message.
struct PlaybackEvent {
  enum class Kind { kEnded, kFailed };
  Kind kind = Kind::kEnded;
  std::chrono::steady_clock::time_point endedAt;
  std::string message;
};

// A bounded channel of two playback events. Sends never wait: a full channel drops the event.
// The data callback's send neither locks nor allocates (a lock-free queue of plain items); the
// error callback's message sits beside it under a mutex, which only the error callback (never on
// the real-time path) and the receiver take. Shared by the callbacks and the runtime worker.
class PlaybackChannel {
 public:
  PlaybackChannel() : items_(kCapacity + 2) {}

  // Audio thread: the end instant. False when the channel is full.
  bool try_send_ended(std::chrono::steady_clock::time_point at);
  // Audio thread (error callback): the failure message. False when the channel is full.
  bool try_send_failed(std::string message);
  // Runtime worker: the next event, without waiting.
  std::optional<PlaybackEvent> try_receive();

 private:
  static constexpr std::size_t kCapacity = 2;
  struct Item {
    bool failed = false;
    std::int64_t endedAtNs = 0;
  };
  boost::lockfree::queue<Item, boost::lockfree::fixed_sized<true>> items_;
  // The queue itself may hold a little more than asked; this counter keeps it at two.
  std::atomic<std::size_t> queued_{0};
  std::mutex messageMutex_;
  std::string message_;  // guarded by messageMutex_
};

// The data callback's own state. Audio thread only (built on the worker before the stream
// starts).
struct PlaybackFeed {
  std::shared_ptr<PlaybackChannel> events;
  std::shared_ptr<const std::vector<float>> sample;
  std::uint64_t position = 0;
  std::uint32_t outputRate = 0;
  float gain = 1.0F;
  std::uint16_t channels = 1;
  bool endSent = false;
};

// Data callbacks, one per output sample type: fill `count` interleaved samples (a last
// incomplete frame gets only the samples that exist).
void playback_callback_f32(PlaybackFeed& feed, void* out, std::size_t count,
                           const platform::OutputTiming& timing);
void playback_callback_i32(PlaybackFeed& feed, void* out, std::size_t count,
                           const platform::OutputTiming& timing);
void playback_callback_i16(PlaybackFeed& feed, void* out, std::size_t count,
                           const platform::OutputTiming& timing);
void playback_callback_u16(PlaybackFeed& feed, void* out, std::size_t count,
                           const platform::OutputTiming& timing);
// Error callback: reports the stream error as a failure event.
void playback_error_callback(PlaybackChannel& events, const std::string& layer_message);

// The value of output frame `position` before conversion: the sample at the output rate, each
// neighbour scaled by `gain` and clamped to -1..1 before the linear interpolation; a sample
// that is not a number plays as 0. nullopt past the end of the sample.
std::optional<float> playback_value(const std::vector<float>& sample, std::uint64_t position,
                                    std::uint32_t output_rate, float gain);

// The four output conversions of a value in -1..1.
std::int32_t to_i32(float value);
std::int16_t to_i16(float value);
std::uint16_t to_u16(float value);

// 10^(dB/20) in single precision.
float gain_factor(std::int8_t gain_db);

// An open playback. Runtime worker thread only; destroying it releases the stream first (after
// which no callback runs) and the event receiver second.
struct TestPlayback {
  std::shared_ptr<PlaybackChannel> events;
  std::chrono::steady_clock::time_point deadline;
  std::optional<std::chrono::steady_clock::time_point> endedAt;
  // Declared last so that it is destroyed first.
  std::unique_ptr<platform::AudioStream> stream;
};

}  // namespace sayloom::mic_test
