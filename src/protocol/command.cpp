#include "protocol/command.h"

namespace sayloom::protocol {

CommandOpSet widget_window_ops() {
  CommandOpSet ops;
  for (std::size_t op :
       {command_op_index<WidgetCollapse>, command_op_index<Widget>, command_op_index<WidgetTarget>,
        command_op_index<WidgetRecord>, command_op_index<Snapshot>, command_op_index<Stop>,
        command_op_index<Cancel>, command_op_index<Show>}) {
    ops.set(op);
  }
  return ops;
}

bool widget_window_may_send(std::size_t op) {
  static const CommandOpSet ops = widget_window_ops();
  return op < kCommandOpCount && ops.test(op);
}

std::expected<std::size_t, std::string> identify_command_op(std::string_view text) {
  for (std::size_t i = 0; i < kCommandOpCount; ++i) {
    if (kCommandOpNames[i] == text) {
      return i;
    }
  }
  return std::unexpected(std::string("unknown variant"));
}

std::expected<Command, std::string> deserialize_command(simdjson::dom::element) {
  return std::unexpected(std::string("not yet decoded"));
}

}  // namespace sayloom::protocol
