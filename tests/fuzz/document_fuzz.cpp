// Reads arbitrary bytes as a state file. Whatever it accepts must write back to JSON that
// reads as the same document, in both layouts, and must embed into a valid state snapshot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvane/document.h"
#include "corvane/json_reader.h"
#include "protocol/state_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static simdjson::dom::parser parser = corvane::make_json_parser();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = corvane::read_document_json(parser, text);
  if (!document) {
    if (document.error().empty()) {
      std::abort();
    }
    return 0;
  }
  for (const std::string& written : {corvane::serialize_document_compact(*document),
                                     corvane::serialize_document_pretty(*document)}) {
    auto again = corvane::read_document_json(parser, written);
    if (!again || !(*again == *document)) {
      std::abort();
    }
  }
  sayloom::protocol::StateSnapshot snapshot;
  snapshot.document = std::move(*document);
  std::string json;
  sayloom::protocol::serialize_snapshot(snapshot, json);
  if (!corvane::parse_json_text(parser, json)) {
    std::abort();
  }
  return 0;
}
