#pragma once

// Large documents of dictated developer text for the benchmarks. Any thread.

#include <corvane/document.h>

#include <cstddef>
#include <limits>
#include <string>

namespace sayloom::bench {

// Dictated text of about 750 bytes: mostly Hangul, some ASCII, a line break and quotation
// marks to escape.
std::string sample_text(std::size_t n);

corvane::Transcript sample_transcript(std::size_t n);

// A full history (1,000 entries) and task list (2,000), then up to 5,000 notes, stopping once
// the compact text reaches about `compact_limit` bytes.
corvane::Document large_document(
    std::size_t compact_limit = std::numeric_limits<std::size_t>::max());

}  // namespace sayloom::bench
