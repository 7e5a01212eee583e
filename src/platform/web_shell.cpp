/*
 * Keeps a page call to one answer: resolve and reject move the sink out before finishing it, so
 * later calls find none, while destruction or move-assignment over a still-held sink rejects it.
 */
#include "platform/web_shell.h"

namespace sayloom::platform {

CommandReply& CommandReply::operator=(CommandReply&& other) noexcept {
  if (this != &other) {
    if (sink_) {
      sink_->finish(false, "the command ended without an answer");
    }
    sink_ = std::move(other.sink_);
  }
  return *this;
}

CommandReply::~CommandReply() {
  if (sink_) {
    sink_->finish(false, "the command ended without an answer");
  }
}

void CommandReply::resolve(std::string json) {
  if (auto sink = std::move(sink_)) {
    sink->finish(true, std::move(json));
  }
}

void CommandReply::reject(std::string error_text) {
  if (auto sink = std::move(sink_)) {
    sink->finish(false, std::move(error_text));
  }
}

}  // namespace sayloom::platform
