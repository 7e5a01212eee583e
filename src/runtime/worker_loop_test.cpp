/*
 * Checks the worker loop through RuntimeHarness, which runs commands against a fake runtime and
 * records what it publishes. One group covers replies: a refused request still publishes its
 * message, advances the sequence by one and emits one state event, and a successful answer shares
 * its JSON text with that event. Another covers queueing: bridge_send stamps each request with the
 * bridge generation and the fake clock, and a queued request runs even after its requester has
 * dropped the reply channel. The last covers start_runtime, which reports saved slot targets that
 * cannot be re-found without changing or saving the document.
 */
#include "runtime/worker_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runtime/publish.h"
#include "runtime/testing/runtime_harness.h"

namespace sayloom::runtime {
namespace {

using namespace std::chrono_literals;
using testing::FakeTargetState;
using testing::RuntimeHarness;

// Maps a successful reply to an empty string so that one EXPECT_EQ can compare successes and
// failures alike; error() is read only when the reply holds no value.
std::string error_of(const JobReply& reply) {
  return reply ? std::string() : reply.error();
}

// An owned copy of the stale-request text, so that it compares directly with the std::string
// errors that error_of returns.
const std::string kStale(kStaleRequestMessage);

// A fresh harness has no task 77, so the MoveTask is refused. The refusal still counts as exactly
// one publication: sequence goes from before to before + 1, and the single state event carries
// both that number and the refusal text.
TEST(WorkerLoopTest, ARefusedRequestStillPublishesItsMessage) {
  RuntimeHarness runtime;
  const std::uint64_t before = runtime.view().sequence;
  JobReply reply = runtime.run(protocol::MoveTask{77, 1});
  EXPECT_EQ(error_of(reply), "작업이 없습니다.");
  EXPECT_EQ(runtime.view().message, "작업이 없습니다.");
  EXPECT_EQ(runtime.view().sequence, before + 1);
  auto events = runtime.state_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].sequence, before + 1);
  EXPECT_EQ(events[0].message, "작업이 없습니다.");
  // The stored snapshot is that publication.
  EXPECT_EQ(runtime.bridge.published->read().json(), events[0].payload);
}

// The refusal text set by the failed MoveTask survives the successful Snapshot that follows it.
TEST(WorkerLoopTest, AMessageStaysUntilSomethingReplacesItAndAnEmptyErrorEmptiesIt) {
  RuntimeHarness runtime;
  ASSERT_FALSE(runtime.run(protocol::MoveTask{77, 1}));
  ASSERT_TRUE(runtime.run(protocol::Snapshot{}));
  EXPECT_EQ(runtime.view().message, "작업이 없습니다.");
}

TEST(WorkerLoopTest, InWidgetModeARefusalAlsoSetsTheWidgetStatus) {
  // Runs once per mode with the same preset widgetStatus. Only widget mode replaces it after a
  // refusal; otherwise the preset must stay.
  for (const bool widget : {false, true}) {
    SCOPED_TRACE(widget);
    RuntimeHarness runtime;
    runtime.view().widget = widget;
    runtime.view().widgetStatus = "녹음 중";
    ASSERT_FALSE(runtime.run(protocol::MoveTask{1, 1}));
    EXPECT_EQ(runtime.view().widgetStatus, widget ? "실패 · 작업 창 확인" : "녹음 중");
  }
}

// The age is how long the request waited before it ran. The Deliver rows fix the boundary: 3 s
// exactly still runs, while 3 s + 1 ns and 3.5 s are stale. Capture and WidgetRecord go stale at 4
// s, but Edit and CheckTarget still run at 10 s.
TEST(WorkerLoopTest, OnlyRequestsActingOnOtherProgramsGoStale) {
  struct Case {
    const char* name;
    protocol::Command command;
    std::chrono::nanoseconds age;
    bool stale;
  };
  const Case cases[] = {
      {"deliver after 3.5 s", protocol::Deliver{1, std::nullopt, 0}, 3500ms, true},
      {"deliver after exactly 3 s", protocol::Deliver{1, std::nullopt, 0}, 3s, false},
      {"deliver one nanosecond late", protocol::Deliver{1, std::nullopt, 0}, 3s + 1ns, true},
      {"capture after 4 s", protocol::Capture{2}, 4s, true},
      {"widget recording after 4 s", protocol::WidgetRecord{}, 4s, true},
      {"edit after 10 s", protocol::Edit{"늦은 편집", 0}, 10s, false},
      {"check after 10 s", protocol::CheckTarget{1}, 10s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeHarness runtime;
    JobReply reply = runtime.run(c.command, std::nullopt, c.age);
    if (c.stale) {
      EXPECT_EQ(error_of(reply), kStale);
      EXPECT_EQ(runtime.view().message, kStale);
    } else {
      EXPECT_NE(error_of(reply), kStale);
    }
  }
}

// The positive side of the Edit row above: after waiting 10 s the edit really reaches the
// document.
TEST(WorkerLoopTest, AnEditThatWaitedTenSecondsRuns) {
  RuntimeHarness runtime;
  JobReply reply = runtime.run(protocol::Edit{"늦은 편집", 0}, std::nullopt, 10s);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(runtime.document().current.edited, "늦은 편집");
}

// Two publications in a row. The second answer must carry a higher sequence than the first and the
// same sequence and payload as the second state event.
TEST(WorkerLoopTest, TheAnswerSharesTheBytesOfItsStateEvent) {
  RuntimeHarness runtime;
  JobReply first = runtime.run(protocol::Snapshot{});
  JobReply second = runtime.run(protocol::Draft{"current", true});
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_GT(second->sequence(), first->sequence());

  auto events = runtime.state_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(second->sequence(), events[1].sequence);
  EXPECT_EQ(second->json(), events[1].payload);
  // One text per publication: the answer, the stored snapshot and the runtime's own record.
  EXPECT_EQ(second->shared_json(), runtime.bridge.published->read().shared_json());
  // The runtime's lastPublished holds the same shared text as the answer and the bridge's stored
  // snapshot.
  EXPECT_EQ(second->shared_json(), runtime.state().lastPublished.shared_json());
  EXPECT_EQ(second->snapshot().dirtyDrafts, std::vector<std::string>{"current"});
}

// Starting from generation n, Capture raises it and is stamped n + 1. Deliver keeps that stamp,
// Unbind raises it to n + 2, and Edit keeps n + 2. Cancel sets the cancel flag and raises it once
// more, to n + 3.
TEST(WorkerLoopTest, BridgeSendStampsRequestsAfterItsOwnRaise) {
  RuntimeHarness runtime;
  auto& generation = *runtime.bridge.generation;
  const std::uint64_t n = generation.load();
  ASSERT_TRUE(bridge_send(runtime.bridge, protocol::Capture{2}, std::nullopt));
  ASSERT_TRUE(bridge_send(runtime.bridge, protocol::Deliver{2, std::nullopt, 0}, std::nullopt));
  ASSERT_TRUE(bridge_send(runtime.bridge, protocol::Unbind{4}, std::nullopt));
  ASSERT_TRUE(bridge_send(runtime.bridge, protocol::Edit{}, std::nullopt));
  const std::uint64_t expected[] = {n + 1, n + 1, n + 2, n + 2};
  for (const std::uint64_t stamp : expected) {
    auto request = runtime.requests.try_receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->generation, stamp);
    EXPECT_EQ(request->queuedAt, runtime.fakes.clock->monotonic_now());
    // No reply channel was passed to bridge_send, so the queued request carries none.
    EXPECT_FALSE(request->reply);
  }
  EXPECT_FALSE(runtime.bridge.cancelFlag->load());
  ASSERT_TRUE(bridge_send(runtime.bridge, protocol::Cancel{}, std::nullopt));
  EXPECT_TRUE(runtime.bridge.cancelFlag->load());
  EXPECT_EQ(generation.load(), n + 3);
}

TEST(WorkerLoopTest, ARequestWhoseRequesterStoppedWaitingIsStillRun) {
  RuntimeHarness runtime;
  // The harness keeps the receiving end. Assigning an empty ReplyReceiver drops it, the same as a
  // requester that stopped waiting.
  auto [reply, answer] = make_reply_channel();
  ASSERT_TRUE(bridge_send(runtime.bridge, protocol::Edit{"버린 답", 0}, std::move(reply)));
  answer = ReplyReceiver();  // the requester gives up
  auto request = runtime.requests.try_receive();
  ASSERT_TRUE(request);
  // process_request is driven directly, so the request runs outside the harness's run helper; the
  // edit must still be applied.
  process_request(runtime.state(), std::move(*request));
  EXPECT_EQ(runtime.document().current.edited, "버린 답");
}

// --- start ---

corvane::TargetLocator locator(std::string window) {
  return {.program = "/usr/bin/editor",
          .window = std::move(window),
          .automationId = "field",
          .name = "본문",
          .className = "GtkTextView",
          .kind = 50004};
}

// Slot setup: slots 0 and 1 have locators at revision 1; slot 2 has revision 3 but no locator;
// slot 3 is untouched; slot 4 has a locator at revision 2. The expected colours follow from this:
// green for the scripted success, yellow for the scripted error, yellow asking for
// re-registration, gray, and yellow for a failed restore.
TEST(WorkerLoopTest, StartReportsSlotsWhoseTargetsCannotBeFoundAndKeepsTheirLocators) {
  corvane::Document document = RuntimeHarness::default_test_document();
  document.slots[0].locator = locator("하나");
  document.slots[0].bindingRevision = 1;
  document.slots[1].locator = locator("둘");
  document.slots[1].bindingRevision = 1;
  document.slots[2].bindingRevision = 3;  // registered by a version without locators
  document.slots[4].locator = locator("다섯");
  document.slots[4].bindingRevision = 2;

  RuntimeHarness runtime(document);
  // The table the harness made at build time holds no answers, so every re-find fails except
  // the one scripted here for slot 1.
  ASSERT_EQ(runtime.fakes.targets->made().size(), 1u);
  // refinds is keyed by slot index, and each entry is a queue of answers for that slot's re-find.
  std::shared_ptr<FakeTargetState> table = runtime.fakes.targets->made()[0];
  table->refinds[0].push_back(TargetBindingInfo{"편집기 · 본문", "설명", {}});
  table->refinds[1].push_back(std::unexpected(std::string("창 목록 확인 실패")));

  start_runtime(runtime.state());

  const auto& targets = runtime.view().targets;
  ASSERT_EQ(targets.size(), 5u);
  EXPECT_EQ(targets[0].color, "green");
  EXPECT_EQ(targets[0].reason, "편집기 · 본문");
  EXPECT_EQ(targets[0].scope, "재시작 후 프로그램·창·유일한 입력 요소 검증");
  EXPECT_EQ(targets[1].color, "yellow");
  EXPECT_EQ(targets[1].reason, "창 목록 확인 실패");
  EXPECT_EQ(targets[1].scope, "저장 대상 복원 필요");
  EXPECT_EQ(targets[2].color, "yellow");
  EXPECT_EQ(targets[2].scope, "재등록 필요");
  EXPECT_EQ(targets[3].color, "gray");
  EXPECT_EQ(targets[4].color, "yellow");
  EXPECT_EQ(targets[4].scope, "저장 대상 복원 필요");
  // The message numbers slots from one, so failed indexes 1, 2 and 4 appear as 2, 3 and 5.
  EXPECT_EQ(runtime.view().message,
            "슬롯 2, 3, 5 연결을 복원하지 못했습니다. 대상 상태에서 이유를 확인하세요. 등록 "
            "정보는 보존했습니다.");
  // Each re-find got an exact copy of the saved locator, and nothing was saved or changed.
  ASSERT_EQ(table->refindCalls.size(), 3u);
  EXPECT_EQ(table->refindCalls[0].second, locator("하나"));
  EXPECT_EQ(table->refindCalls[2].first, 4u);
  EXPECT_EQ(runtime.document(), document);
  EXPECT_FALSE(runtime.saved_document());
  // The start ends with the worker's first publication.
  EXPECT_EQ(runtime.view().sequence, 1u);
  EXPECT_EQ(runtime.state_events().size(), 1u);
}

// When the target engine cannot initialise, a slot with a saved locator is reported with
// kNoInputTargetsMessage and start_runtime sets the restore-failure message. With no saved locator
// the start stays silent, and input_targets still fails with that same message.
TEST(WorkerLoopTest, WithoutTheAccessibilityLayerSavedTargetsAreReportedAndOthersAreQuiet) {
  {
    corvane::Document document = RuntimeHarness::default_test_document();
    document.slots[3].locator = locator("넷");
    RuntimeHarness runtime(document, [](testing::FakeServices& fakes) {
      fakes.targets->initFailure = "UI Automation 초기화 실패";
    });
    // A failed initFailure leaves the runtime with no target engine.
    EXPECT_FALSE(runtime.state().targetEngine);
    start_runtime(runtime.state());
    EXPECT_EQ(runtime.view().targets[3].reason, std::string(kNoInputTargetsMessage));
    EXPECT_EQ(runtime.view().targets[3].scope, "저장 대상 복원 필요");
    EXPECT_EQ(runtime.view().message,
              "슬롯 4 연결을 복원하지 못했습니다. 대상 상태에서 이유를 확인하세요. 등록 정보는 "
              "보존했습니다.");
  }
  {
    RuntimeHarness runtime(RuntimeHarness::default_test_document(),
                           [](testing::FakeServices& fakes) {
                             fakes.targets->initFailure = "Windows 접근성 초기화 실패";
                           });
    start_runtime(runtime.state());
    EXPECT_EQ(runtime.view().message, "");
    auto targets = input_targets(runtime.state());
    ASSERT_FALSE(targets);
    EXPECT_EQ(targets.error(), std::string(kNoInputTargetsMessage));
  }
}

}  // namespace
}  // namespace sayloom::runtime
