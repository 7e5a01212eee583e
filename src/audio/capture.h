#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/settings.h"
#include "platform/audio_host.h"

namespace sayloom::audio {

// How many device buffers may wait between two drains of a capture.
inline constexpr std::size_t kCaptureQueueCapacity = 128;

inline constexpr std::string_view kCaptureEndedMessage =
    "마이크가 끊겼거나 오디오 버퍼가 넘쳤습니다. 녹음을 다시 시작하세요.";

// One queue item: the mono samples of one device buffer and the largest absolute channel
// sample in it. The sample list is allocated once, with the pool, and only refilled.
struct CaptureChunk {
  std::vector<float> samples;
  float peak = 0.0f;
};

// The bounded hand-over between the audio thread and the capture's owner. The audio thread
// takes empty chunks from a pool and publishes full ones; the owner takes them and gives them
// back. Both directions are single-producer single-consumer lock-free queues, so neither side
// ever locks, waits or allocates. The pool holds two chunks more than the queue, one being
// filled and one being read, so a chunk is missing only when 128 are already queued.
class CaptureQueue {
 public:
  // `chunk_capacity`: mono samples per chunk; longer device buffers fill several chunks.
  explicit CaptureQueue(std::size_t chunk_capacity);
  CaptureQueue(const CaptureQueue&) = delete;
  CaptureQueue& operator=(const CaptureQueue&) = delete;

  std::size_t chunk_capacity() const { return chunk_capacity_; }

  // Audio thread: an empty chunk, or nullptr when all are queued or in use.
  CaptureChunk* acquire() {
    CaptureChunk* chunk = nullptr;
    return free_.pop(chunk) ? chunk : nullptr;
  }
  // Audio thread: false when 128 chunks already wait; the chunk then stays the caller's.
  bool publish(CaptureChunk* chunk) { return filled_.push(chunk); }

  // Owner: the oldest waiting chunk, or nullptr.
  CaptureChunk* take() {
    CaptureChunk* chunk = nullptr;
    return filled_.pop(chunk) ? chunk : nullptr;
  }
  // Owner: hands a taken chunk back to the pool.
  void recycle(CaptureChunk* chunk) { free_.push(chunk); }

 private:
  static constexpr std::size_t kPoolSize = kCaptureQueueCapacity + 2;

  std::size_t chunk_capacity_;
  std::vector<CaptureChunk> pool_;
  boost::lockfree::spsc_queue<CaptureChunk*, boost::lockfree::capacity<kCaptureQueueCapacity>>
      filled_;
  boost::lockfree::spsc_queue<CaptureChunk*, boost::lockfree::capacity<kPoolSize>> free_;
};

// What a capture shares with its callbacks; kept alive by whichever holds it last.
struct CaptureShared {
  explicit CaptureShared(std::size_t chunk_capacity) : queue(chunk_capacity) {}
  CaptureQueue queue;
  // Set by a callback when a buffer was lost or the stream failed; never cleared.
  std::atomic<bool> ended{false};
};

// The data callback's own state. Audio thread only.
struct CaptureCallbackState {
  std::shared_ptr<CaptureShared> shared;
  std::size_t channels = 1;
  // A chunk the callback took but could not queue; used for the next buffer.
  CaptureChunk* spare = nullptr;
};

// Data callbacks, one per sample type: mix the buffer's complete frames to mono and queue
// them. `samples` points to `count` interleaved samples of that type.
void capture_callback_f32(CaptureCallbackState& state, const void* samples, std::size_t count);
void capture_callback_i32(CaptureCallbackState& state, const void* samples, std::size_t count);
void capture_callback_i16(CaptureCallbackState& state, const void* samples, std::size_t count);
void capture_callback_u16(CaptureCallbackState& state, const void* samples, std::size_t count);
// Error callback: the stream is gone; the capture has ended.
void capture_error_callback(CaptureShared& shared);

// Levels of the audio one drain took, after the level gain and clamping.
struct CaptureLevels {
  float rms = 0.0f;
  float peak = 0.0f;
};

// The outcome of finishing a capture: its samples at 16,000 Hz (without gain), the largest
// raw sample seen, and a message when the capture could not be paused or had ended early. The
// samples are there in every case.
struct CapturedAudio {
  std::vector<float> samples;
  float sourcePeak = 0.0f;
  std::optional<std::string> error;
};

// One open microphone capture: the running stream and the raw mono samples collected from it
// at the device's rate. Dropping it stops the stream and releases the device.
// Owned by one thread (the runtime worker); its callbacks run on the audio thread.
class AudioCapture {
 public:
  AudioCapture(AudioCapture&&) noexcept = default;
  AudioCapture& operator=(AudioCapture&&) noexcept = default;

  // Raw mono samples at sampleRate(), without any gain; never more than maxSamples().
  const std::vector<float>& samples() const { return samples_; }
  std::uint32_t sampleRate() const { return sampleRate_; }
  const std::string& deviceName() const { return deviceName_; }
  std::uint64_t maxSamples() const { return maxSamples_; }
  float levelGain() const { return levelGain_; }
  // The largest chunk peak drained so far.
  float sourcePeak() const { return sourcePeak_; }

 private:
  friend std::expected<AudioCapture, std::string> open_microphone(
      platform::AudioHost& host, const corvane::MicrophoneSettings& microphone,
      std::uint64_t max_seconds, std::int8_t gain_db);
  friend std::expected<CaptureLevels, std::string> drain_capture(AudioCapture& capture);
  friend CapturedAudio finish_capture_resample(AudioCapture capture);

  AudioCapture() = default;

  std::shared_ptr<CaptureShared> shared_;
  std::vector<float> samples_;
  std::string deviceName_;
  std::uint64_t maxSamples_ = 0;
  float levelGain_ = 1.0f;
  float sourcePeak_ = 0.0f;
  std::uint32_t sampleRate_ = 0;
  // Declared last so that it is destroyed first: no callback runs once the rest goes.
  std::unique_ptr<platform::AudioStream> stream_;
};

// Opens the microphone that `microphone` chooses (its deviceId, or the system's default input
// when that is null) in the format the audio layer gives its streams (the device's own rate and
// channels) and starts it. `max_seconds` caps the collected samples; `gain_db` scales only the
// levels that drains report. Fails with one of the user messages for opening a microphone; the
// layer's own error texts never reach them.
std::expected<AudioCapture, std::string> open_microphone(
    platform::AudioHost& host, const corvane::MicrophoneSettings& microphone,
    std::uint64_t max_seconds, std::int8_t gain_db);

// Moves everything queued into the capture's samples (up to the cap) and returns the levels
// of what it took, or, once the capture has ended, kCaptureEndedMessage (after moving what
// was queued).
std::expected<CaptureLevels, std::string> drain_capture(AudioCapture& capture);

// Pauses the stream, drains it one last time, resamples to 16 kHz and closes the capture.
CapturedAudio finish_capture_resample(AudioCapture capture);

}  // namespace sayloom::audio
