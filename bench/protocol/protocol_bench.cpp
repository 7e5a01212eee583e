// Writing the state snapshot that every publication sends: a view around a document of about
// 10 MB (full history, tasks and notes of dictated text).

#include <benchmark/benchmark.h>

#include <string>

#include "corvane/defaults.h"
#include "corvane/document.h"
#include "protocol/state_snapshot.h"

namespace {

using sayloom::protocol::make_status_at;
using sayloom::protocol::PublishedSnapshot;
using sayloom::protocol::StateSnapshot;

// Dictated text of about 750 bytes: mostly Hangul, some ASCII, a line break and quotation
// marks to escape.
std::string sample_text(std::size_t n) {
  static const std::string kPieces[] = {
      "오늘 회의에서 논의한 배포 일정을 정리합니다. ",
      "API 응답 시간이 느려서 캐시를 추가해야 합니다. ",
      "`npm run build` 명령을 먼저 실행하세요. ",
      "자세한 내용은 https://example.com/docs 문서를 참고하세요.\n",
      "다음 주까지 \"로그인\" 화면을 마무리하겠습니다. ",
      "테스트 코드도 함께 작성해 주세요. ",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < 750; ++i) {
    text += kPieces[(n + i) % std::size(kPieces)];
  }
  return text;
}

corvane::Transcript sample_transcript(std::size_t n) {
  return corvane::Transcript{sample_text(n),
                             n % 2 ? std::optional(sample_text(n + 1)) : std::nullopt,
                             sample_text(n + 2), n};
}

// Full history (1,000 entries) and task list (2,000), then notes until the document's compact
// text reaches 10 MB.
corvane::Document ten_megabyte_document() {
  corvane::Document d = corvane::default_document();
  for (std::uint64_t i = 0; i < 1000; ++i) {
    std::optional<corvane::Slot> target;
    if (i % 2) {
      target = corvane::Slot{2, "메모장 · 본문", i,
                             corvane::TargetLocator{"/usr/bin/gedit", "제목 없음 - gedit", "",
                                                    "텍스트", "GtkTextView", 50004}};
    }
    d.history.push_back(corvane::HistoryEntry{i, 1700000000000 + i, sample_transcript(i), target,
                                              "편집 가능한 입력칸", "편집 저장"});
  }
  for (std::uint64_t i = 0; i < 2000; ++i) {
    d.tasks.push_back(corvane::Task{i, "다음 작업", sample_transcript(i),
                                    i % 3 ? std::optional<std::uint8_t>(1) : std::nullopt,
                                    i % 3 ? std::optional<std::uint64_t>(i) : std::nullopt});
  }
  constexpr std::size_t kTarget = 10'000'000;
  std::size_t size = corvane::serialize_document_compact(d).size();
  for (std::uint64_t i = 0; size < kTarget && i < 5000; ++i) {
    d.notes.push_back(corvane::Note{{"회의", "배포"}, i, "메모 제목", sample_text(i), {1, 3}, i});
    size += sample_text(i).size() + 80;
  }
  d.nextId = 9000;
  return d;
}

const StateSnapshot& large_snapshot() {
  static const StateSnapshot snapshot = [] {
    StateSnapshot s;
    s.document = ten_megabyte_document();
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
