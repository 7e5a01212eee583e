// Reading and writing a document at the size limits: 2,000 tasks, 5,000 notes and 1,000 history
// entries of a few hundred characters each.

#include <benchmark/benchmark.h>

#include <string>

#include "corvane/defaults.h"
#include "corvane/document.h"
#include "corvane/json_reader.h"

namespace {

// Dictated developer text of about 300 characters: mostly Hangul, some ASCII, a line break and
// a pair of quotation marks to escape.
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

const corvane::Document& large_document() {
  static const corvane::Document document = [] {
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
    for (std::uint64_t i = 0; i < 5000; ++i) {
      d.notes.push_back(corvane::Note{{"회의", "배포"}, i, "메모 제목", sample_text(i), {1, 3}, i});
    }
    d.nextId = 9000;
    return d;
  }();
  return document;
}

void BM_WriteCompact(benchmark::State& state) {
  const corvane::Document& document = large_document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = corvane::serialize_document_compact(document);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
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

void read_benchmark(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser = corvane::make_json_parser();
  for (auto _ : state) {
    auto document = corvane::read_document_json(parser, text);
    if (!document) {
      state.SkipWithError(document.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(document->nextId);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ReadCompact(benchmark::State& state) {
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
    auto document = corvane::read_document_json(text);
    benchmark::DoNotOptimize(document.has_value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ReadPrettyFreshParser)->Unit(benchmark::kMillisecond);

}  // namespace
