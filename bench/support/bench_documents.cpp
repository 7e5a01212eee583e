/*
 * Builds fixed, repeatable benchmark documents out of six dictation pieces. sample_text joins
 * pieces from offset n until it holds 750 bytes, and sample_transcript puts three such texts at
 * offsets n, n+1 and n+2 into one transcript. large_document adds 1,000 history entries and 2,000
 * tasks, then adds notes until an estimate of the compact size reaches the limit or 5,000 notes
 * exist.
 */
#include "bench_documents.h"

#include <corvane/defaults.h>

#include <iterator>
#include <optional>

namespace sayloom::bench {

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
  // Stops at the first length of 750 bytes or more, so a text can run over by part of one piece.
  // With n = 7 and six pieces, it starts at piece 1.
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

corvane::Document large_document(std::size_t compact_limit) {
  corvane::Document d = corvane::default_document();
  for (std::uint64_t i = 0; i < 1000; ++i) {
    std::optional<corvane::Slot> target;
    // Only odd entries get a target slot, so half the history carries a TargetLocator.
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
  const bool limited = compact_limit != std::numeric_limits<std::size_t>::max();
  // With no limit, size stays 0 and no serialization happens, so the loop adds all 5,000 notes.
  std::size_t size = limited ? corvane::serialize_document_compact(d).size() : 0;
  for (std::uint64_t i = 0; size < compact_limit && i < 5000; ++i) {
    d.notes.push_back(corvane::Note{{"회의", "배포"}, i, "메모 제목", sample_text(i), {1, 3}, i});
    if (limited) {
      // An estimate rather than a re-serialization: each note adds its text's bytes plus 80 for
      // its other fields.
      size += sample_text(i).size() + 80;
    }
  }
  // A fixed value, not derived from the number of entries added.
  d.nextId = 9000;
  return d;
}

}  // namespace sayloom::bench
