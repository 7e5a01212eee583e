// Decodes arbitrary bytes as a page request, as dispatch does after the shell parsed them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/json_reader.h"
#include "protocol/command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static simdjson::dom::parser parser = corvane::make_json_parser();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto root = corvane::parse_json_text(parser, text);
  // As dispatch does, a text the parser refuses is read again with its integers beyond 64 bits
  // marked.
  std::optional<std::string> marked;
  if (!root && (marked = sayloom::protocol::mark_oversized_integers(text))) {
    root = corvane::parse_json_text(parser, *marked);
  }
  if (!root) {
    return 0;
  }
  auto command = marked ? sayloom::protocol::deserialize_oversized_command(*root)
                        : sayloom::protocol::deserialize_command(*root);
  if (command) {
    // Every decoded value is one of the operations, with its name in the table.
    if (command->index() >= sayloom::protocol::kCommandOpCount ||
        sayloom::protocol::command_op_name(*command).empty()) {
      std::abort();
    }
  } else if (command.error().empty()) {
    // A refusal always says why.
    std::abort();
  }
  return 0;
}
