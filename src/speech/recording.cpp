/*
 * Decides whether float samples at 16 kHz are worth sending and encodes them as a 16-bit mono PCM
 * WAV file, writing a fixed 44-byte little-endian header and converting each sample through
 * to_pcm16.
 */
#include "speech/recording.h"

#include <cmath>
#include <cstring>

namespace sayloom::speech {
namespace {

constexpr std::size_t kMinSamples = 1600;
constexpr float kSilentMeanSquare = 1e-6f;
constexpr std::uint32_t kRate = 16000;

// Every conversion saturates explicitly: a float outside the integer's range would be undefined
// behaviour in a plain cast.
std::int16_t to_pcm16(float sample) {
  // NaN fails both comparisons and passes through unclamped, so it is caught after rounding;
  // finite input ends up in -32767..32767.
  float limited = sample;
  if (limited < -1.0f) {
    limited = -1.0f;
  } else if (limited > 1.0f) {
    limited = 1.0f;
  }
  const float rounded = std::round(limited * 32767.0f);  // halves away from zero
  if (std::isnan(rounded)) {
    return 0;
  }
  if (rounded >= 32767.0f) {
    return 32767;
  }
  if (rounded <= -32768.0f) {
    return -32768;
  }
  return static_cast<std::int16_t>(rounded);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

RecordingCheck check_recording(std::span<const float> samples) {
  if (samples.size() < kMinSamples) {
    return RecordingCheck::kTooShort;
  }
  float sum = 0.0f;
  for (float sample : samples) {
    sum += sample * sample;
  }
  const float mean_square = sum / static_cast<float>(samples.size());
  if (mean_square < kSilentMeanSquare) {
    return RecordingCheck::kSilent;
  }
  return RecordingCheck::kAccepted;
}

std::vector<std::uint8_t> encode_wav16k(std::span<const float> samples) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> wav(44 + std::size_t{data_bytes});
  std::uint8_t* h = wav.data();
  std::memcpy(h + 0, "RIFF", 4);
  // The RIFF size counts everything after its own eight bytes: 1,600 samples give 36 + 3,200 =
  // 3,236.
  put_u32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // PCM
  put_u16(h + 22, 1);  // mono
  put_u32(h + 24, kRate);
  // Byte rate is 16,000 samples × 2 bytes = 32,000 per second, then a block align of 2 bytes and
  // 16 bits per sample.
  put_u32(h + 28, kRate * 2);
  put_u16(h + 32, 2);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_bytes);
  std::uint8_t* out = h + 44;
  for (float sample : samples) {
    // The cast keeps the two's-complement bit pattern, so -1 is stored as FF FF.
    put_u16(out, static_cast<std::uint16_t>(to_pcm16(sample)));
    out += 2;
  }
  return wav;
}

}  // namespace sayloom::speech
