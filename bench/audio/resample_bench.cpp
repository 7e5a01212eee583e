// Resampling a full-length recording (179 s, the automatic stop) to 16 kHz: our bit-exact
// windowed sinc against libsoxr on the same input.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/resample.h"

namespace {

// Length of the generated input in seconds. At 48000 Hz that is 8,592,000 samples, and BM_Soxr
// sizes its output from it: 179 × 16000 + 16.
constexpr double kSeconds = 179.0;

// Speech-like input: a few drifting tones under noise, the same for every run.
const std::vector<float>& recording(std::uint32_t rate) {
  // One rate is cached at a time, so each switch between 48000 and 44100 in the run order rebuilds
  // it outside the timed loop.
  static std::vector<float> cached;
  // 0 means nothing has been built yet, because no benchmark passes a rate of 0.
  static std::uint32_t cached_rate = 0;
  if (cached_rate != rate) {
    cached.resize(static_cast<std::size_t>(kSeconds * rate));
    // The seed is fixed, so every rebuild at a given rate gives the same samples and runs can be
    // compared.
    std::mt19937 generator(42);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (std::size_t i = 0; i < cached.size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      // A tone whose frequency term drifts with sin(t) between 140 and 220, plus a steady 1250 Hz
      // tone, plus Gaussian noise with deviation 0.02.
      cached[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t) +
                                     0.1 * std::sin(2 * M_PI * 1250 * t)) +
                  noise(generator);
    }
    cached_rate = rate;
  }
  return cached;
}

void BM_Resample(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const std::vector<float>& input = recording(rate);
  for (auto _ : state) {
    // The output vector is created inside the timed loop, so its allocation counts toward each
    // round.
    std::vector<float> output = sayloom::audio::resample_to_16k(input, rate);
    benchmark::DoNotOptimize(output.data());
  }
  // Items are input samples, so the reported rate is input samples resampled per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_Resample)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The definition itself, for scale: every weight computed afresh.
void BM_ResampleReference(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const std::vector<float>& input = recording(rate);
  for (auto _ : state) {
    std::vector<float> output = sayloom::audio::resample_to_16k_reference(input, rate);
    benchmark::DoNotOptimize(output.data());
  }
}
// A single timed round, at 48000 only. Items are not reported here.
BENCHMARK(BM_ResampleReference)
    ->Arg(48000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// libsoxr in one call, float in and out, single-threaded, at the given quality recipe.
void BM_Soxr(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  // The recipe arrives as the second int64 argument, SOXR_HQ or SOXR_MQ, and is cast back.
  const auto recipe = static_cast<unsigned long>(state.range(1));
  const std::vector<float>& input = recording(rate);
  // Interleaved float32 on both sides, matching the float vectors, with one channel.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
  // Asks libsoxr for one thread, to match the single-threaded comparison.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  // Allocated once and reused each round, unlike BM_Resample. The 16 extra slots give headroom
  // beyond 179 s × 16000.
  std::vector<float> output(static_cast<std::size_t>(kSeconds * 16000) + 16);
  for (auto _ : state) {
    std::size_t produced = 0;
    soxr_error_t error =
        soxr_oneshot(rate, 16000, 1, input.data(), input.size(), nullptr, output.data(),
                     output.size(), &produced, &io, &quality, &runtime);
    // libsoxr reports success as a null error and failure as a message string.
    if (error != nullptr) {
      state.SkipWithError(error);
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_Soxr)
    ->Args({48000, SOXR_HQ})
    ->Args({44100, SOXR_HQ})
    ->Args({48000, SOXR_MQ})
    ->Args({44100, SOXR_MQ})
    ->ArgNames({"rate", "recipe"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
