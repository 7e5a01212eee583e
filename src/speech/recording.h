#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sayloom::speech {

// Whether a finished 16 kHz recording is worth transcribing. Each transcription path words the
// two refusals its own way.
enum class RecordingCheck { kAccepted, kTooShort, kSilent };

// Too short below 1,600 samples (a tenth of a second); silent when the mean square, summed in
// single precision in recording order, is below 1e-6. A NaN sample makes the mean NaN, which is
// not below the threshold: such a recording is accepted.
RecordingCheck check_recording(std::span<const float> samples);

// The samples as a complete 16-bit mono 16 kHz PCM WAV file: a 44-byte header and the samples,
// each limited to -1..1, scaled by 32767, rounded half away from zero and saturated; a NaN is
// stored as 0. The caller keeps recordings short enough for the 32-bit sizes (at most
// 2,880,000 samples are ever sent).
std::vector<std::uint8_t> encode_wav16k(std::span<const float> samples);

}  // namespace sayloom::speech
