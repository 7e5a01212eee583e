#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sayloom::audio {

// The rate every transcription path takes.
inline constexpr std::uint32_t kTranscriptionRate = 16000;

// Resamples mono samples from `rate` Hz to 16,000 Hz with a 49-tap raised-cosine windowed sinc
// whose weights are normalised by the taps that fall inside the recording. At 16,000 Hz the
// input comes back unchanged. The result is bit for bit that of resample_to_16k_reference.
std::vector<float> resample_to_16k(std::span<const float> input, std::uint32_t rate);

// The same resampling written as plainly as possible: every weight of every output sample is
// computed afresh. Slow; it exists as the definition the fast path is checked against.
std::vector<float> resample_to_16k_reference(std::span<const float> input, std::uint32_t rate);

// Output sample `index` of resample_to_16k_reference, computed on its own (for checking long
// recordings at a few places). `rate` must not be 16,000 and `index` must be below the output
// length.
float resample_to_16k_reference_at(std::span<const float> input, std::uint32_t rate,
                                   std::uint64_t index);

}  // namespace sayloom::audio
