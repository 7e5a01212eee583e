/*
 * Runs the slot target handlers through a RuntimeHarness whose target table is scripted via
 * TargetRuntime::slots. The tests cover capture, unbind, guided capture and check, including their
 * generation checks, their slot range checks, the slot statuses they leave, and whether they save.
 * Requests number slots from 1, while the document, the status list and the fake's call records
 * index from 0. saved_document() shows whether a save happened.
 */
#include "runtime/targets.h"

#include <gtest/gtest.h>

#include <string>

#include "corvane/messages.h"
#include "runtime/targets_test_fixture.h"

namespace sayloom::runtime {
namespace {

using testing::error_of;
using testing::FakeTargetTable;
using testing::sample_binding;
using testing::sample_locator;
using testing::TargetRuntime;

// A std::string copy, so it compares directly with error_of's result.
const std::string kSlotRange(corvane::kSlotRangeMessage);

// Slot number 3 is index 2: the engine is asked for index 2, and the slot's revision goes from 4
// to 5.
TEST(TargetsTest, CaptureBindsTheFocusedFieldRaisesTheRevisionAndSaves) {
  corvane::Document document = corvane::default_document();
  document.slots[2].bindingRevision = 4;
  TargetRuntime t(document);
  // The fake pops this queued registration when the capture calls register_focused_target.
  t.slots->registrations.push_back(sample_binding("편집기 · 본문"));

  JobReply reply = t.runtime.run(protocol::Capture{3});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(t.slots->registerCalls, std::vector<std::size_t>{2});
  const corvane::Slot& slot = t.runtime.document().slots[2];
  EXPECT_EQ(slot.bindingRevision, 5u);
  EXPECT_EQ(slot.name, "편집기 · 본문");
  EXPECT_EQ(slot.locator, sample_locator());
  const protocol::Health& status = t.runtime.view().targets[2];
  EXPECT_EQ(status.color, "green");
  EXPECT_EQ(status.reason, sample_binding().description);
  EXPECT_EQ(status.scope, kCapturedScope);
  auto saved = t.runtime.saved_document();
  ASSERT_TRUE(saved);
  // The saved copy must match the in-memory slot, so the name, locator and revision all reached
  // the disk.
  EXPECT_EQ(saved->slots[2], slot);
  EXPECT_EQ(t.runtime.view().saveStatus, "저장됨");
}

TEST(TargetsTest, ACaptureOvertakenWhileQueuedIsRefusedBeforeAnythingElse) {
  TargetRuntime t;
  t.bind(2);
  const corvane::Document before = t.runtime.document();
  const protocol::Health status_before = t.runtime.view().targets[1];
  // The capture of slot 2 waited while an unbind of slot 4 was queued; a stale capture with a
  // bad slot number still reports the generation.
  for (const std::uint8_t slot : {2, 9}) {
    SCOPED_TRACE(int(slot));
    // Taking the current generation and then raising it stands for a later capture, unbind or
    // cancel queued after this one.
    const std::uint64_t stamped = t.runtime.bridge.generation->load();
    t.runtime.bridge.generation->fetch_add(1);
    t.slots->registrations.push_back(sample_binding("다른 창 · 입력"));
    // Slot 9 is out of range, yet the overtaken message wins, because the generation is compared
    // before the slot number is validated.
    EXPECT_EQ(error_of(t.runtime.run(protocol::Capture{slot}, stamped)), kCaptureOvertakenMessage);
    // Clears the unused registration, so it cannot answer a later call.
    t.slots->registrations.clear();
  }
  // Neither stale capture reached the engine, so the queued registrations were never consumed.
  EXPECT_TRUE(t.slots->registerCalls.empty());
  EXPECT_EQ(t.runtime.document(), before);
  EXPECT_EQ(t.runtime.view().targets[1], status_before);
  EXPECT_FALSE(t.runtime.saved_document());
}

// A refused registration changes only the slot's status; the name, locator and revision stay as
// they were, and nothing is saved.
TEST(TargetsTest, ARefusedRegistrationMarksTheSlotAndKeepsTheDocument) {
  TargetRuntime t;
  t.bind(4);
  const corvane::Document before = t.runtime.document();
  const std::string own_window = "등록할 앱의 입력칸을 클릭한 뒤 등록 단축키를 누르세요.";
  t.slots->registrations.push_back(std::unexpected(own_window));

  EXPECT_EQ(error_of(t.runtime.run(protocol::Capture{4})), own_window);
  EXPECT_EQ(t.runtime.document(), before);
  const protocol::Health& status = t.runtime.view().targets[3];
  EXPECT_EQ(status.color, "yellow");
  EXPECT_EQ(status.reason, own_window);
  EXPECT_EQ(status.scope, kCaptureRefusedScope);
  // The harness also shows the handler's error as the view message.
  EXPECT_EQ(t.runtime.view().message, own_window);
  EXPECT_FALSE(t.runtime.saved_document());
}

TEST(TargetsTest, UnbindForgetsTheFieldEvenOfAnUnboundSlotAndSaves) {
  TargetRuntime t;
  t.bind(3);
  t.runtime.document().slots[2].bindingRevision = 6;
  // The slot is unbound twice. Each unbind raises the revision even when nothing was bound, so it
  // goes from 6 to 7 to 8, and each one saves.
  for (const std::uint64_t expected : {7u, 8u}) {
    ASSERT_TRUE(t.runtime.run(protocol::Unbind{3}));
    const corvane::Slot& slot = t.runtime.document().slots[2];
    EXPECT_EQ(slot.name, "입력 대상 3");
    EXPECT_FALSE(slot.locator);
    EXPECT_EQ(slot.bindingRevision, expected);
    EXPECT_FALSE(t.slots->bindings[2]);
    const protocol::Health& status = t.runtime.view().targets[2];
    EXPECT_EQ(std::tie(status.color, status.reason, status.scope),
              std::tie("gray", kUnboundReason, kUnboundScope));
    ASSERT_TRUE(t.runtime.saved_document());
    EXPECT_EQ(t.runtime.saved_document()->slots[2], slot);
  }
  // With no binding and no locator there is nothing to search from, so the fake's no-binding
  // answer becomes the yellow status.
  EXPECT_EQ(error_of(t.runtime.run(protocol::CheckTarget{3})), FakeTargetTable::kNoBindingMessage);
  EXPECT_EQ(t.runtime.view().targets[2].color, "yellow");
  EXPECT_EQ(t.runtime.view().targets[2].reason, FakeTargetTable::kNoBindingMessage);
}

TEST(TargetsTest, SlotNumbersOutsideOneToFiveAreRefused) {
  // A fresh runtime is made per value, so no earlier call's records can leak into the next.
  for (const std::uint8_t slot : {0, 6, 255}) {
    SCOPED_TRACE(int(slot));
    TargetRuntime t;
    EXPECT_EQ(error_of(t.runtime.run(protocol::Capture{slot})), kSlotRange);
    EXPECT_EQ(error_of(t.runtime.run(protocol::Unbind{slot})), kSlotRange);
    EXPECT_EQ(error_of(t.runtime.run(protocol::CheckTarget{slot})), kSlotRange);
    EXPECT_TRUE(t.slots->registerCalls.empty());
    EXPECT_TRUE(t.slots->checkCalls.empty());
    EXPECT_FALSE(t.runtime.saved_document());
  }
}

TEST(TargetsTest, WithoutTheAccessibilityLayerEveryTargetRequestSaysSoAndChangesNothing) {
  corvane::Document document = corvane::default_document();
  document.slots[0].locator = sample_locator();
  testing::RuntimeHarness runtime(document, [](testing::FakeServices& fakes) {
    // Making UI Automation setup fail leaves the runtime with no target table, so every target
    // command is refused with kNoInputTargetsMessage.
    fakes.targets->initFailure = "UI Automation 초기화 실패";
  });
  const std::string unavailable(kNoInputTargetsMessage);
  for (const protocol::Command& command :
       {protocol::Command(protocol::Capture{1}), protocol::Command(protocol::Unbind{1}),
        protocol::Command(protocol::CheckTarget{1})}) {
    SCOPED_TRACE(command.index());
    EXPECT_EQ(error_of(runtime.run(command)), unavailable);
  }
  // The slot's locator survives, since no handler got past looking up the engine.
  EXPECT_EQ(runtime.document(), document);
  EXPECT_FALSE(runtime.saved_document());
}

TEST(TargetsTest, GuidedCaptureReachingTheWorkerIsRefused) {
  TargetRuntime t;
  EXPECT_EQ(error_of(t.runtime.run(protocol::GuidedCapture{1})), kGuidedCaptureHereMessage);
  EXPECT_TRUE(t.slots->registerCalls.empty());
}

TEST(TargetsTest, CheckFindsTheFieldAgainFromAnExactCopyOfTheSavedLocator) {
  TargetRuntime t;
  // The fake holds no binding and no scripted check, so the check fails and the handler falls back
  // to searching with this locator.
  t.runtime.document().slots[1].locator = sample_locator();
  // After a restart the engine holds no binding; the program is open again.
  t.slots->refinds[1].push_back(sample_binding("채팅 창 · 메시지 (다시 찾음)"));

  JobReply reply = t.runtime.run(protocol::CheckTarget{2});
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(t.slots->refindCalls.size(), 1u);
  EXPECT_EQ(t.slots->refindCalls[0].first, 1u);
  // Nothing is normalised: the class name keeps its editor-state word.
  EXPECT_EQ(t.slots->refindCalls[0].second, sample_locator());
  const protocol::Health& status = t.runtime.view().targets[1];
  EXPECT_EQ(std::tie(status.color, status.reason, status.scope),
            std::tie("green", "채팅 창 · 메시지 (다시 찾음)", kCheckedScope));
  // The check's own failure is shown nowhere.
  EXPECT_EQ(t.runtime.view().message, "");
  // A successful check never saves, so the status stays that of a new workspace.
  EXPECT_EQ(t.runtime.view().saveStatus, "새 작업 공간");
  EXPECT_FALSE(t.runtime.saved_document());
}

TEST(TargetsTest, CheckWithoutALocatorReportsTheChecksMessageAndTriesNoSearch) {
  TargetRuntime t;
  t.slots->checks[4].push_back(
      std::unexpected(std::string("입력칸이 사라졌습니다. 다시 등록하세요.")));
  EXPECT_EQ(error_of(t.runtime.run(protocol::CheckTarget{5})),
            "입력칸이 사라졌습니다. 다시 등록하세요.");
  // No locator is stored, so no search is tried and the check's own failure is what is reported.
  EXPECT_TRUE(t.slots->refindCalls.empty());
  const protocol::Health& status = t.runtime.view().targets[4];
  EXPECT_EQ(std::tie(status.color, status.reason, status.scope),
            std::tie("yellow", "입력칸이 사라졌습니다. 다시 등록하세요.", kCheckFailedScope));
}

TEST(TargetsTest, AFailedSearchReportsItsOwnMessage) {
  TargetRuntime t;
  t.runtime.document().slots[0].locator = sample_locator();
  const std::string several =
      "같은 입력 요소가 여러 개입니다. 임의 연결하지 않았습니다. 다시 등록하세요.";
  // The search fails too, and its error replaces the check's in both the reply and the status.
  t.slots->refinds[0].push_back(std::unexpected(several));
  EXPECT_EQ(error_of(t.runtime.run(protocol::CheckTarget{1})), several);
  EXPECT_EQ(t.runtime.view().targets[0].reason, several);
  EXPECT_EQ(t.runtime.view().targets[0].scope, kCheckFailedScope);
}

TEST(TargetsTest, ACheckOvertakenMeanwhileLeavesTheStatusButKeepsAFoundBinding) {
  TargetRuntime t;
  t.runtime.document().slots[1].locator = sample_locator();
  t.slots->refinds[1].push_back(sample_binding());
  const protocol::Health before = t.runtime.view().targets[1];
  const std::uint64_t stamped = t.runtime.bridge.generation->load();
  // The generation is raised before the call, but the handler compares it only after the check and
  // the search have run.
  t.runtime.bridge.generation->fetch_add(1);

  EXPECT_EQ(error_of(t.runtime.run(protocol::CheckTarget{2}, stamped)), kCheckOvertakenMessage);
  EXPECT_EQ(t.runtime.view().targets[1], before);
  // The search still stored its binding in the engine, even though the status was left untouched.
  EXPECT_TRUE(t.slots->bindings[1]);
}

TEST(TargetsTest, CloneTargetLocatorCopiesEveryMemberUnchanged) {
  const corvane::TargetLocator locator = sample_locator();
  EXPECT_EQ(clone_target_locator(locator), locator);
  // The class name keeps its exact text; nothing is normalised.
  EXPECT_EQ(clone_target_locator(locator).className, "gtk ProseMirror-focused");
}

}  // namespace
}  // namespace sayloom::runtime
