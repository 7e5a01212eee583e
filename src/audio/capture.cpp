#include "audio/capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "audio/device_id.h"
#include "audio/resample.h"

namespace sayloom::audio {
namespace {

constexpr std::string_view kRangeMessage = "마이크 설정 범위를 확인하세요.";
constexpr std::string_view kNoDefaultMessage = "Windows 기본 입력 장치를 확인하세요.";
constexpr std::string_view kUnreadableIdMessage = "저장한 마이크 ID를 읽지 못했습니다.";
constexpr std::string_view kMissingDeviceSuffix = " 연결을 확인하거나 다른 마이크를 선택하세요.";
constexpr std::string_view kNotCaptureMessage = "사용 가능한 마이크를 선택하세요.";
constexpr std::string_view kFormatUnreadableMessage = "마이크 기본 형식을 읽지 못했습니다.";
constexpr std::string_view kFormatRangeMessage = "지원하지 않는 마이크 형식입니다.";
constexpr std::string_view kSampleTypeMessage =
    "이 마이크 형식은 지원하지 않습니다. Windows에서 16비트 또는 32비트 입력을 선택하세요.";
constexpr std::string_view kBuildMessage =
    "마이크를 열지 못했습니다. 앱의 마이크 접근 권한과 다른 프로그램을 확인하세요.";
constexpr std::string_view kStartMessage = "마이크 녹음을 시작하지 못했습니다.";
constexpr std::string_view kPauseMessage = "마이크 중지 실패";

constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 192000;

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

// Mixes the complete frames of one device buffer to mono and queues them. Runs on the audio
// thread: it neither locks nor allocates (the chunks come with their room), and a buffer that
// finds no room is dropped and ends the capture.
template <typename T, typename Scale>
void mix_and_queue(CaptureCallbackState& state, const void* samples, std::size_t count,
                   Scale scale) {
  CaptureShared& shared = *state.shared;
  const std::size_t channels = state.channels;
  const std::size_t frames = count / channels;  // an incomplete last frame is ignored
  const auto* bytes = static_cast<const unsigned char*>(samples);
  const std::size_t capacity = shared.queue.chunk_capacity();
  std::size_t frame = 0;
  // A buffer without a complete frame still queues one empty chunk.
  do {
    CaptureChunk* chunk =
        state.spare != nullptr ? std::exchange(state.spare, nullptr) : shared.queue.acquire();
    if (chunk == nullptr) {
      shared.ended.store(true, std::memory_order_release);
      return;
    }
    const std::size_t n = std::min(frames - frame, capacity);
    chunk->samples.resize(n);  // within the reserved room: no allocation
    float peak = 0.0f;
    for (std::size_t f = 0; f < n; ++f) {
      const unsigned char* at = bytes + (frame + f) * channels * sizeof(T);
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) {
        T raw;
        std::memcpy(&raw, at + c * sizeof(T), sizeof(T));  // buffers need not be aligned
        const float value = scale(raw);
        // A NaN compares false and so never becomes the peak.
        if (std::fabs(value) > peak) {
          peak = std::fabs(value);
        }
        sum = c == 0 ? value : sum + value;
      }
      chunk->samples[f] = sum / static_cast<float>(channels);
    }
    chunk->peak = peak;
    if (!shared.queue.publish(chunk)) {
      state.spare = chunk;
      shared.ended.store(true, std::memory_order_release);
      return;
    }
    frame += n;
  } while (frame < frames);
}

// Room per chunk: 100 ms of audio, more than the 40 ms fragments the layer is asked for.
std::size_t chunk_capacity_for(std::uint32_t rate) {
  return std::max<std::size_t>(1024, rate / 10);
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

platform::InputDataCallback data_callback_for(platform::SampleType type,
                                              std::shared_ptr<CaptureCallbackState> state) {
  switch (type) {
    case platform::SampleType::kF32:
      return [state](const void* s, std::size_t n) { capture_callback_f32(*state, s, n); };
    case platform::SampleType::kS32:
      return [state](const void* s, std::size_t n) { capture_callback_i32(*state, s, n); };
    case platform::SampleType::kS16:
      return [state](const void* s, std::size_t n) { capture_callback_i16(*state, s, n); };
    case platform::SampleType::kU16:
      return [state](const void* s, std::size_t n) { capture_callback_u16(*state, s, n); };
    case platform::SampleType::kOther:
      break;
  }
  return nullptr;
}

}  // namespace

CaptureQueue::CaptureQueue(std::size_t chunk_capacity)
    : chunk_capacity_(chunk_capacity), pool_(kPoolSize) {
  for (CaptureChunk& chunk : pool_) {
    chunk.samples.reserve(chunk_capacity);
    free_.push(&chunk);
  }
}

void capture_callback_f32(CaptureCallbackState& state, const void* samples, std::size_t count) {
  mix_and_queue<float>(state, samples, count, [](float v) { return v; });
}

void capture_callback_i32(CaptureCallbackState& state, const void* samples, std::size_t count) {
  mix_and_queue<std::int32_t>(state, samples, count,
                              [](std::int32_t v) { return static_cast<float>(v) * 0x1p-31f; });
}

void capture_callback_i16(CaptureCallbackState& state, const void* samples, std::size_t count) {
  mix_and_queue<std::int16_t>(state, samples, count,
                              [](std::int16_t v) { return static_cast<float>(v) * 0x1p-15f; });
}

void capture_callback_u16(CaptureCallbackState& state, const void* samples, std::size_t count) {
  mix_and_queue<std::uint16_t>(state, samples, count, [](std::uint16_t v) {
    return (static_cast<float>(v) - 32768.0f) * 0x1p-15f;
  });
}

void capture_error_callback(CaptureShared& shared) {
  shared.ended.store(true, std::memory_order_release);
}

std::expected<AudioCapture, std::string> open_microphone(
    platform::AudioHost& host, const corvane::MicrophoneSettings& microphone,
    std::uint64_t max_seconds, std::int8_t gain_db) {
  // 1. The settings' own limits, before any device is looked at.
  if (microphone.gainDb < -12 || microphone.gainDb > 12 || microphone.deviceName.size() > 2048 ||
      (microphone.deviceId &&
       (microphone.deviceId->empty() || microphone.deviceId->size() > 4096))) {
    return fail(kRangeMessage);
  }

  // 2. The device: the default one, or exactly the stored one, never a substitute.
  std::optional<platform::AudioEndpoint> endpoint;
  if (!microphone.deviceId) {
    auto default_input = host.default_input();
    if (!default_input || !*default_input) {
      return fail(kNoDefaultMessage);
    }
    endpoint = std::move(**default_input);
  } else {
    std::optional<std::string> wanted = parse_device_id(*microphone.deviceId);
    if (!wanted) {
      return fail(kUnreadableIdMessage);
    }
    auto endpoints = host.endpoints();
    if (endpoints) {
      for (platform::AudioEndpoint& candidate : *endpoints) {
        if (candidate.id == *wanted) {
          endpoint = std::move(candidate);
          break;
        }
      }
    }
    if (!endpoint) {
      return std::unexpected(microphone.deviceName + std::string(kMissingDeviceSuffix));
    }
  }

  // 3. A stored id may name a loudspeaker.
  if (endpoint->direction != platform::AudioDirection::kCapture) {
    return fail(kNotCaptureMessage);
  }

  // 4-5. The format the layer streams the device in.
  auto format = host.default_format(*endpoint);
  if (!format) {
    return fail(kFormatUnreadableMessage);
  }
  if (format->channels < 1 || format->rate < kMinRate || format->rate > kMaxRate) {
    return fail(kFormatRangeMessage);
  }

  // 6. The queue, the flag and the name.
  auto shared = std::make_shared<CaptureShared>(chunk_capacity_for(format->rate));
  std::string name = device_display_name(*endpoint);

  // 7. The stream, in that format.
  auto state = std::make_shared<CaptureCallbackState>();
  state->shared = shared;
  state->channels = format->channels;
  platform::InputDataCallback on_data = data_callback_for(format->type, state);
  if (!on_data) {
    return fail(kSampleTypeMessage);
  }
  auto stream =
      host.build_input_stream(*endpoint, *format, std::move(on_data),
                              [shared](const std::string&) { capture_error_callback(*shared); });
  if (!stream) {
    return fail(kBuildMessage);
  }

  // 8. Start it; a stream that cannot start is dropped here.
  if (!(*stream)->start()) {
    return fail(kStartMessage);
  }

  // 9.
  AudioCapture capture;
  capture.shared_ = std::move(shared);
  capture.deviceName_ = std::move(name);
  capture.sampleRate_ = format->rate;
  capture.maxSamples_ = saturating_product(format->rate, max_seconds);
  capture.levelGain_ = std::pow(10.0f, static_cast<float>(gain_db) / 20.0f);
  capture.stream_ = std::move(*stream);
  return capture;
}

std::expected<CaptureLevels, std::string> drain_capture(AudioCapture& capture) {
  CaptureQueue& queue = capture.shared_->queue;
  float peak = 0.0f;
  float sum_of_squares = 0.0f;
  std::uint64_t count = 0;
  while (CaptureChunk* chunk = queue.take()) {
    const std::uint64_t room = capture.maxSamples_ - capture.samples_.size();
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(chunk->samples.size(), room));
    for (std::size_t i = 0; i < k; ++i) {
      float y = chunk->samples[i] * capture.levelGain_;
      // Clamped by comparisons, so a NaN stays NaN and never becomes the peak.
      if (y < -1.0f) {
        y = -1.0f;
      } else if (y > 1.0f) {
        y = 1.0f;
      }
      if (std::fabs(y) > peak) {
        peak = std::fabs(y);
      }
      sum_of_squares += y * y;
      ++count;
    }
    capture.samples_.insert(capture.samples_.end(), chunk->samples.begin(),
                            chunk->samples.begin() + static_cast<std::ptrdiff_t>(k));
    // Also for chunks cut short or dropped whole by the cap.
    if (chunk->peak > capture.sourcePeak_) {
      capture.sourcePeak_ = chunk->peak;
    }
    queue.recycle(chunk);
  }
  if (capture.shared_->ended.load(std::memory_order_acquire)) {
    return std::unexpected(std::string(kCaptureEndedMessage));
  }
  CaptureLevels levels;
  if (count > 0) {
    levels.rms = std::sqrt(sum_of_squares / static_cast<float>(count));
    levels.peak = peak;
  }
  return levels;
}

CapturedAudio finish_capture_resample(AudioCapture capture) {
  CapturedAudio result;
  if (!capture.stream_->pause()) {
    result.error = std::string(kPauseMessage);
  }
  auto drained = drain_capture(capture);
  if (!drained && !result.error) {
    result.error = std::move(drained.error());
  }
  result.samples = resample_to_16k(capture.samples_, capture.sampleRate_);
  result.sourcePeak = capture.sourcePeak_;
  // Stop the stream and free the raw samples now rather than when the caller's argument goes.
  capture.stream_.reset();
  capture.samples_ = {};
  return result;
}

}  // namespace sayloom::audio
