// Writing the state snapshot that every publication sends: a view around a document of about
// 10 MB (full history, tasks and notes of dictated text).

#include <benchmark/benchmark.h>

#include <string>

#include "bench_documents.h"
#include "corvane/defaults.h"
#include "corvane/document.h"
#include "protocol/state_snapshot.h"

namespace {

using sayloom::protocol::make_status_at;
using sayloom::protocol::PublishedSnapshot;
using sayloom::protocol::StateSnapshot;

const StateSnapshot& large_snapshot() {
  static const StateSnapshot snapshot = [] {
    StateSnapshot s;
    s.document = sayloom::bench::large_document(10'000'000);
    s.activity = "대기";
    s.saveStatus = "저장됨";
    s.widgetStatus = "대기";
    s.message =
        "슬롯 1 키 전송 완료. 다음 슬롯을 선택해 입력할 수 있습니다. Enter는 보내지 않았습니다.";
    for (int i = 0; i < 5; ++i) {
      s.targets.push_back(make_status_at(1700000000000, "gray", "미등록", "입력 대상"));
    }
    s.microphone =
        make_status_at(1700000000000, "green", "USB 마이크", "선택한 장치의 실제 입력 프레임");
    s.stt = make_status_at(1700000000000, "gray", "다음 녹음에서 확인합니다.", "전사 확인 전");
    s.storagePath = "/home/user/.local/share/dev.mardenlo.sayloom";
    s.dirtyDrafts = {"current"};
    return s;
  }();
  return snapshot;
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// serialize_snapshot into a fresh text, as each publication does.
void BM_SerializeSnapshot(benchmark::State& state) {
  const StateSnapshot& snapshot = large_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    sayloom::protocol::serialize_snapshot(snapshot, text);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  report(state, bytes);
}
BENCHMARK(BM_SerializeSnapshot)->Unit(benchmark::kMillisecond);

// A whole publication: the copy of the view that the bridge keeps, plus its text.
void BM_PublishSnapshot(benchmark::State& state) {
  const StateSnapshot& snapshot = large_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    PublishedSnapshot published = PublishedSnapshot::make(snapshot);
    bytes = published.json().size();
    benchmark::DoNotOptimize(&published);
  }
  report(state, bytes);
}
BENCHMARK(BM_PublishSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
