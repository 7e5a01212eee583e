// Reading and writing a document at the size limits: 2,000 tasks, 5,000 notes and 1,000 history
// entries of a few hundred characters each.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_documents.h"
#include "corvane/defaults.h"
#include "corvane/document.h"
#include "corvane/json_reader.h"

namespace {

// Built on first use with no size limit and shared by every benchmark here, so its construction is
// never timed.
const corvane::Document& large_document() {
  static const corvane::Document document = sayloom::bench::large_document();
  return document;
}

void BM_WriteCompact(benchmark::State& state) {
  const corvane::Document& document = large_document();
  // Holds the size from the last round. Every round serializes the same document, so it stands for
  // each of them.
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = corvane::serialize_document_compact(document);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  // Output size in millions of bytes. For example, 25,000,000 bytes shows as 25.
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WritePretty(benchmark::State& state) {
  const corvane::Document& document = large_document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = corvane::serialize_document_pretty(document);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

// One parser serves every round, so these reads measure parsing with a reused parser.
void read_benchmark(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser = corvane::make_json_parser();
  for (auto _ : state) {
    auto document = corvane::read_document_json(parser, text);
    // A failed read reports the reader's message and ends the benchmark.
    if (!document) {
      state.SkipWithError(document.error().c_str());
      break;
    }
    // Reading nextId keeps the parsed document from being optimized away.
    benchmark::DoNotOptimize(document->nextId);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ReadCompact(benchmark::State& state) {
  // Serialized once on the first run and kept for later runs, outside the timing.
  static const std::string text = corvane::serialize_document_compact(large_document());
  read_benchmark(state, text);
}
BENCHMARK(BM_ReadCompact)->Unit(benchmark::kMillisecond);

void BM_ReadPretty(benchmark::State& state) {
  static const std::string text = corvane::serialize_document_pretty(large_document());
  read_benchmark(state, text);
}
BENCHMARK(BM_ReadPretty)->Unit(benchmark::kMillisecond);

// A fresh parser per read, as the store does when it opens the state file.
void BM_ReadPrettyFreshParser(benchmark::State& state) {
  static const std::string text = corvane::serialize_document_pretty(large_document());
  for (auto _ : state) {
    // This overload takes no parser, so any parser it uses is made inside the timed call.
    auto document = corvane::read_document_json(text);
    benchmark::DoNotOptimize(document.has_value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ReadPrettyFreshParser)->Unit(benchmark::kMillisecond);

}  // namespace
