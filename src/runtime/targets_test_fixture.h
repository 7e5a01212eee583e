#pragma once

// A runtime on the test's thread whose slot target table is a scripted fake, with helpers for
// bindings and documents with bound slots. Test thread only.

#include <memory>
#include <string>
#include <utility>

#include "corvane/defaults.h"
#include "corvane/document.h"
#include "runtime/testing/fake_services.h"
#include "runtime/testing/runtime_harness.h"

namespace sayloom::runtime::testing {

inline corvane::TargetLocator sample_locator(std::string window = "채팅 창") {
  return corvane::TargetLocator{
      .program = "/usr/bin/chat",
      .window = std::move(window),
      .automationId = "message",
      .name = "메시지",
      .className = "gtk ProseMirror-focused",
      .kind = 50004,
  };
}

inline TargetBindingInfo sample_binding(std::string label = "채팅 창 · 메시지",
                                        corvane::TargetLocator locator = sample_locator()) {
  return TargetBindingInfo{
      .label = std::move(label),
      .description = "프로그램: chat\n창 제목: 채팅 창",
      .locator = std::move(locator),
  };
}

// The slot engine is the first table the runtime makes; `slots` scripts it.
class TargetRuntime {
 public:
  explicit TargetRuntime(corvane::Document document = corvane::default_document())
      : runtime(std::move(document),
                [this](FakeServices& fakes) { slots = fakes.targets->prepare_next(); }) {}

  // Binds slot `number` in the engine and the document as a capture would have.
  void bind(std::uint8_t number, TargetBindingInfo binding = sample_binding()) {
    corvane::Slot& slot = runtime.document().slots.at(number - 1u);
    slot.name = binding.label;
    slot.locator = binding.locator;
    slots->bindings.at(number - 1u) = std::move(binding);
  }

  std::shared_ptr<FakeTargetState> slots;
  RuntimeHarness runtime;
};

// The error text of a reply or result; empty on success.
template <typename Value>
std::string error_of(const std::expected<Value, std::string>& reply) {
  return reply ? std::string() : reply.error();
}

}  // namespace sayloom::runtime::testing
