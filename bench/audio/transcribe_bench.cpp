// transcribe_local against a bare whisper.cpp call on the same samples, model and thread
// count. The test model has no weights, so the numbers show the fixed costs around a
// recognition (state, parameters, text) rather than a real model's decoding.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <whisper.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "models/local_transcription.h"
#include "models/sha256.h"

namespace {

namespace fs = std::filesystem;
using sayloom::models::CachedModelSlot;
using sayloom::models::ModelSpec;

const std::vector<ModelSpec> kTable = {
    {"tiny", 575'451, "c486fb9f14a28b1c1dc252741a431646cc573450c900b9d9c406e10294aa01e6"}};

std::vector<float> samples() {
  std::vector<float> x(3 * 16000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = 0.3f * std::sin(static_cast<float>(i) * 0.17f);
  }
  return x;
}

fs::path models_folder() {
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("sayloom_bench_models_" + std::to_string(getpid()));
    fs::create_directories(f);
    fs::copy_file(SAYLOOM_TEST_MODEL, f / "ggml-tiny.bin", fs::copy_options::overwrite_existing);
    return f;
  }();
  return folder;
}

void silence(ggml_log_level, const char*, void*) {}

whisper_full_params bare_parameters() {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.language = "ko";
  params.detect_language = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.print_special = false;
  params.n_threads = sayloom::models::transcription_threads();
  return params;
}

// The program's path with the model already cached, as for every recording after the first.
void BM_TranscribeLocalCached(benchmark::State& state) {
  const std::vector<float> x = samples();
  CachedModelSlot slot;
  if (!sayloom::models::transcribe_local(models_folder(), "tiny", x, slot, kTable)) {
    state.SkipWithError("warm-up failed");
    return;
  }
  for (auto _ : state) {
    auto text = sayloom::models::transcribe_local(models_folder(), "tiny", x, slot, kTable);
    benchmark::DoNotOptimize(text);
  }
  state.counters["loads"] = static_cast<double>(slot.loads());
}
BENCHMARK(BM_TranscribeLocalCached)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first recording after a release: digest and load included.
void BM_TranscribeLocalCold(benchmark::State& state) {
  const std::vector<float> x = samples();
  CachedModelSlot slot;
  for (auto _ : state) {
    slot.release();
    auto text = sayloom::models::transcribe_local(models_folder(), "tiny", x, slot, kTable);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TranscribeLocalCold)->Unit(benchmark::kMillisecond)->UseRealTime();

// whisper_full_with_state alone, on a context and a state made once.
void BM_BareWhisperFull(benchmark::State& state) {
  whisper_log_set(silence, nullptr);
  const std::vector<float> x = samples();
  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = false;
  whisper_context* context = whisper_init_from_file_with_params_no_state(
      (models_folder() / "ggml-tiny.bin").c_str(), context_params);
  whisper_state* whisper = context != nullptr ? whisper_init_state(context) : nullptr;
  if (whisper == nullptr) {
    state.SkipWithError("load failed");
    whisper_free(context);
    return;
  }
  const whisper_full_params params = bare_parameters();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        whisper_full_with_state(context, whisper, params, x.data(), static_cast<int>(x.size())));
  }
  whisper_free_state(whisper);
  whisper_free(context);
}
BENCHMARK(BM_BareWhisperFull)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with a state made and freed around each call, as every job of the program does.
void BM_BareWhisperFullFreshState(benchmark::State& state) {
  whisper_log_set(silence, nullptr);
  const std::vector<float> x = samples();
  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = false;
  whisper_context* context = whisper_init_from_file_with_params_no_state(
      (models_folder() / "ggml-tiny.bin").c_str(), context_params);
  if (context == nullptr) {
    state.SkipWithError("load failed");
    return;
  }
  const whisper_full_params params = bare_parameters();
  for (auto _ : state) {
    whisper_state* whisper = whisper_init_state(context);
    benchmark::DoNotOptimize(
        whisper_full_with_state(context, whisper, params, x.data(), static_cast<int>(x.size())));
    whisper_free_state(whisper);
  }
  whisper_free(context);
}
BENCHMARK(BM_BareWhisperFullFreshState)->Unit(benchmark::kMillisecond)->UseRealTime();

// The one cost of a cached job beyond the recognition itself: a decoding state per job.
void BM_WhisperStateLifecycle(benchmark::State& state) {
  whisper_log_set(silence, nullptr);
  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = false;
  whisper_context* context = whisper_init_from_file_with_params_no_state(
      (models_folder() / "ggml-tiny.bin").c_str(), context_params);
  if (context == nullptr) {
    state.SkipWithError("load failed");
    return;
  }
  for (auto _ : state) {
    whisper_state* whisper = whisper_init_state(context);
    benchmark::DoNotOptimize(whisper);
    whisper_free_state(whisper);
  }
  whisper_free(context);
}
BENCHMARK(BM_WhisperStateLifecycle)->Unit(benchmark::kMillisecond)->UseRealTime();

// The digest a load costs, per byte of model file (a cached job skips it).
void BM_ModelDigest(benchmark::State& state) {
  const fs::path file = models_folder() / "digest.bin";
  {
    std::string block(1 << 20, '\x5a');
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 256; ++i) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(sayloom::models::sha256_file(file));
  }
  state.SetBytesProcessed(state.iterations() * (std::int64_t{256} << 20));
  fs::remove(file);
}
BENCHMARK(BM_ModelDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
