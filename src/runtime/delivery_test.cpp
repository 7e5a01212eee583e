/*
 * Tests for delivering a text into a registered slot, for acknowledging an unclear delivery and
 * for the automatic delivery that ends a widget recording. Each test builds a `TargetRuntime`
 * around a document, scripts the fake slot table (`checks` and `deliveries` queues, consumed one
 * answer per call) and sends requests through `runtime.run`, which returns a `JobReply`. The fakes
 * record every `check_slot_target` and `deliver_text` call, and `saved_document` reads back what
 * reached the fault-injecting file system. The tests then compare the in-memory document, the view
 * and the saved document.
 */
#include "runtime/delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "corvane/messages.h"
#include "platform/testing/fault_injecting_file_system.h"
#include "runtime/targets.h"
#include "runtime/targets_test_fixture.h"

namespace sayloom::runtime {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::FakeDelivery;
using testing::sample_binding;
using testing::TargetRuntime;

// Scripted as a target-check failure. It is used for both slots and the current field, so its
// message must come back unchanged as the refusal.
const std::string kFieldGone = "입력칸이 사라졌습니다. 다시 등록하세요.";
// Scripted as a typing failure with the keys-sent flag low, so the attempt counts as held before
// any key.
const std::string kModifierHeld = "단축키를 놓은 후 다시 입력하세요. 입력 요청을 취소했습니다.";
// Scripted as a typing failure with the keys-sent flag high, so the outcome is "maybe sent" and
// the pending delivery must stay open.
const std::string kSomeKeysRefused =
    "일부 키 입력이 거부되었습니다. 자동 재시도하지 않습니다. 대상의 실제 내용을 확인하세요.";

// Entry ids start at 100000, far from the `nextId` values (40, 50) the documents use, so new
// entries never share an id with these. A count of 1000 is enough for the history-full refusals
// below.
std::vector<corvane::HistoryEntry> history_of(std::size_t count) {
  std::vector<corvane::HistoryEntry> history(count);
  for (std::size_t i = 0; i < count; ++i) {
    history[i].id = 100'000 + i;
    history[i].status = "편집 저장";
  }
  return history;
}

// The default revision 3 lets `Deliver{slot, std::nullopt, 3}` match the current text. With
// `nextId` 40, the first new history entry and pending delivery both get id 40.
corvane::Document with_current_text(std::string text, std::uint64_t revision = 3) {
  corvane::Document document = corvane::default_document();
  document.current = corvane::Transcript{
      .raw = text, .correction = std::nullopt, .edited = text, .revision = revision};
  document.nextId = 40;
  return document;
}

// A typing answer: success, or a failure with its message; `sent` is the keys-sent flag.
FakeDelivery typing_ok(bool sent) {
  // A default `FakeDelivery` result is a success; only the flag is set here.
  FakeDelivery answer;
  answer.sent = sent;
  return answer;
}
// The failure message becomes the reply error and, for slots, part of the history entry's status.
FakeDelivery typing_failed(const std::string& message, bool sent) {
  FakeDelivery answer;
  answer.result = std::unexpected(message);
  answer.sent = sent;
  return answer;
}

// A fault on directory creation makes every save fail until `clear_faults`. The reply then carries
// the save's message, which the view also shows as `saveStatus`.
void fail_saves(testing::RuntimeHarness& runtime) {
  runtime.files.add_fault({.op = platform::testing::FileOp::kCreateDirectories});
}

// --- Pure rules ---

TEST(DeliveryTest, BlankTextIsEmptyOrUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view text;
    bool blank;
  };
  // Malformed UTF-8 counts as text. A space followed by an incomplete three-byte sequence is
  // therefore not blank, even though the only complete character is white space.
  const Case cases[] = {
      {"", true},
      {" \t\r\n\v\f", true},
      {"\u3000\u00a0\u2028\u202f\u0085", true},  // ideographic, no-break, line separator, ...
      {"  보낼 글", false},
      {"\u200b", false},  // zero width space is not white space
      {"\xff", false},    // a malformed byte is text, not space
      {" \xe3\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_blank_text(c.text), c.blank);
  }
}

// The window is half-open. At 1.999 s the request is still a repeat, at exactly 2 s it is not, and
// a monotonic `now` earlier than `acceptedAt` is treated as a repeat rather than as elapsed time.
TEST(DeliveryTest, ARepeatIsTheSameRequestWithinTwoSeconds) {
  const MonotonicInstant accepted{std::chrono::seconds(100)};
  const LastDelivery last{
      .taskId = 7, .revision = 5, .bindingRevision = 3, .slot = 2, .acceptedAt = accepted};
  struct Case {
    const char* name;
    std::uint8_t slot;
    std::optional<std::uint64_t> task;
    std::uint64_t revision;
    std::uint64_t binding;
    std::chrono::nanoseconds elapsed;
    bool repeated;
  };
  // Each case after the timing ones changes exactly one field of `last`. Any single difference,
  // including a new binding revision of the same slot, ends the repeat.
  const Case cases[] = {
      {"same, at once", 2, 7, 5, 3, 0ns, true},
      {"same, 1.999 s later", 2, 7, 5, 3, 1999ms, true},
      {"same, exactly 2 s later", 2, 7, 5, 3, 2s, false},
      {"same, clock went back", 2, 7, 5, 3, -5s, true},
      {"other slot", 1, 7, 5, 3, 0ns, false},
      {"current text instead of the task", 2, std::nullopt, 5, 3, 0ns, false},
      {"other task", 2, 8, 5, 3, 0ns, false},
      {"other revision", 2, 7, 6, 3, 0ns, false},
      {"slot registered again", 2, 7, 5, 4, 0ns, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        is_repeated_delivery(c.slot, c.task, c.revision, c.binding, last, accepted + c.elapsed),
        c.repeated);
  }
  // Two deliveries of the current text (no task) match each other when their other fields agree.
  LastDelivery current = last;
  current.taskId = std::nullopt;
  EXPECT_TRUE(is_repeated_delivery(2, std::nullopt, 5, 3, current, accepted));
}

TEST(DeliveryTest, ClonesAreEqualMemberForMember) {
  const corvane::Transcript transcript{
      .raw = "원문", .correction = "교정", .edited = "편집", .revision = 9};
  EXPECT_EQ(clone_transcript(transcript), transcript);
  corvane::Slot slot{
      .number = 2, .name = "채팅", .bindingRevision = 4, .locator = testing::sample_locator()};
  EXPECT_EQ(clone_slot(slot), slot);
  // An empty locator is cloned too, so both states of the optional are compared.
  slot.locator.reset();
  EXPECT_EQ(clone_slot(slot), slot);
}

// --- deliver ---

// Every refusal of deliver, in the order they are tested: the request starts out failing every
// test at once, and each rung repairs exactly the condition it expects to be reported, so a
// test that ran too early or too late shows up as the wrong message.
TEST(DeliveryTest, RefusalsComeInTheirOrder) {
  // The document is built to fail every check at once. Slot 2's binding revision is 4 while the
  // task records 3, the task text is white space only, the history is full and a delivery is still
  // pending.
  corvane::Document document = corvane::default_document();
  document.nextId = 50;
  document.slots[1].bindingRevision = 4;
  document.tasks.push_back(corvane::Task{
      .id = 7,
      .title = "작업",
      .transcript = {.raw = "", .correction = std::nullopt, .edited = " \n\u3000", .revision = 5},
      .slot = 2,
      .bindingRevision = 3,
  });
  document.history = history_of(1000);
  document.delivery = corvane::Delivery{
      .id = 9, .slot = 1, .textRevision = 1, .bindingRevision = 0, .status = "확인 필요"};
  TargetRuntime t(document);
  testing::RuntimeHarness& runtime = t.runtime;
  RuntimeState& state = runtime.state();
  // Slot 2 (index 1) is bound, but its first check is scripted to fail and its first typing to be
  // refused before any key.
  t.slots->bindings[1] = sample_binding();
  t.slots->checks[1].push_back(std::unexpected(kFieldGone));
  t.slots->deliveries.push_back(FakeDelivery{std::unexpected(kModifierHeld), false});
  state.activeCapture = std::make_unique<testing::FakeCapture>(
      testing::FakeCaptureScript{}, std::make_shared<testing::FakeCaptureRecord>());
  // The draft key names task 70, which is the task the request starts out asking for.
  runtime.view().dirtyDrafts = {"task:70"};
  // This matches the request only once it has been repaired to slot 2, task 7, revision 5 with
  // binding revision 3, and only while the clock has not moved 2 s past it.
  state.lastDelivery = LastDelivery{.taskId = 7,
                                    .revision = 5,
                                    .bindingRevision = 3,
                                    .slot = 2,
                                    .acceptedAt = runtime.fakes.clock->monotonic_now()};
  fail_saves(runtime);

  // Slot 0 is outside the range `deliver` accepts, task 70 does not exist, and revision 4 differs
  // from the task's revision 5.
  protocol::Deliver request{.slot = 0, .taskId = 70, .revision = 4};
  // Three seconds clears the two-second repeat window after each later refused request.
  auto later = [&] { runtime.fakes.clock->advance(3s); };
  // While true, the request runs with the previous generation, as though it was overtaken while it
  // waited.
  bool stale = true;
  struct Rung {
    std::string expected;
    std::function<void()> repair;
  };
  const std::vector<Rung> ladder = {
      {std::string(kDeliverWhileRecordingMessage), [&] { state.activeCapture.reset(); }},
      {std::string(kDeliverDraftMessage), [&] { runtime.view().dirtyDrafts.clear(); }},
      {std::string(kDeliverOvertakenMessage), [&] { stale = false; }},
      {std::string(corvane::kSlotRangeMessage), [&] { request.slot = 2; }},
      {std::string(kDeliverNoTaskMessage), [&] { request.taskId = 7; }},
      {std::string(kDeliverTaskRebindMessage),
       [&] { runtime.document().slots[1].bindingRevision = 3; }},
      {std::string(kDeliverTextChangedMessage), [&] { request.revision = 5; }},
      {std::string(kDeliverEmptyMessage),
       [&] { runtime.document().tasks[0].transcript.edited = "  보낼 글"; }},
      {kFieldGone, [] {}},  // the scripted check failure is used up
      // From here on each refused request counts as the last one: the clock moves on past the
      // repeat window after each of them.
      {std::string(kDeliverRepeatMessage), [&] { later(); }},
      {std::string(kDeliverHistoryFullMessage),
       [&] {
         // 990 entries leave room for the held entries the remaining rungs add.
         runtime.document().history.resize(990);
         later();
       }},
      {std::string(corvane::kDeliveryPendingMessage),
       [&] {
         runtime.document().delivery.reset();
         later();
       }},
      {"",  // the save's own message
       [&] {
         runtime.files.clear_faults();
         later();
       }},
      {kModifierHeld, [&] { later(); }},  // the scripted typing failure is used up
  };
  const corvane::Document untouched = runtime.document();
  for (std::size_t rung = 0; rung < ladder.size(); ++rung) {
    SCOPED_TRACE("rung " + std::to_string(rung + 1));
    const corvane::Document before = runtime.document();
    const std::uint64_t generation = runtime.bridge.generation->load();
    // Every run after the stale rung uses the current generation, which is also passed on as the
    // typing ticket.
    JobReply reply = runtime.run(request, stale ? generation - 1 : generation);
    ASSERT_FALSE(reply);
    // An empty expected message stands for the failed save; its text is whatever the save reported
    // in `saveStatus`.
    if (ladder[rung].expected.empty()) {
      EXPECT_EQ(reply.error(), runtime.view().saveStatus);
    } else {
      EXPECT_EQ(reply.error(), ladder[rung].expected);
    }
    // The first eight rungs are refused before the target check. The ninth is the check's own
    // failure, after which checks have been made and entries can be written.
    if (rung < 8) {
      // Refused before the target check: nothing changed at all.
      EXPECT_EQ(runtime.document(), before);
      EXPECT_TRUE(t.slots->checkCalls.empty());
    }
    // The repair runs after the request, so the next rung faces exactly one condition fewer.
    ladder[rung].repair();
  }
  // The failed save and the refused typing each left a held entry, so the document differs from
  // its start.
  EXPECT_NE(runtime.document(), untouched);
  // Only the last rung reached typing: the failed save stopped the attempt before any key.
  ASSERT_EQ(t.slots->deliverCalls.size(), 1u);
  EXPECT_EQ(t.slots->deliverCalls[0].text, "  보낼 글");

  // The default generation is current, the check and typing scripts are used up, and the clock is
  // past the window, so the request goes through.
  JobReply reply = runtime.run(request);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(t.slots->deliverCalls.size(), 2u);
  // Slot 2 is typed through index 1 of the slot table.
  EXPECT_EQ(t.slots->deliverCalls[1].index, 1u);
  EXPECT_EQ(t.slots->deliverCalls[1].text, "  보낼 글");
  EXPECT_EQ(runtime.view().message, delivered_message(2));
}

// What a typing attempt leaves behind, for each way it can end. The pending delivery stays
// exactly when the attempt failed after keys may have reached the target.
TEST(DeliveryTest, TheOutcomeFollowsTheTypingResultAndItsKeysSentFlag) {
  struct Case {
    const char* name;
    FakeDelivery typing;
    std::string entry;
    std::string color;
    std::string reason;
    std::string scope;
    bool pending;
  };
  // A success gives the same outcome whether or not the keys-sent flag was raised. A failure is
  // held when no key left, and stays pending with the "maybe sent" status when keys did.
  const Case cases[] = {
      {"typed", typing_ok(true), std::string(kSlotDeliveryAccepted), "green",
       std::string(kDeliveredReason), std::string(kDeliveredScope), false},
      {"typed, flag low", typing_ok(false), std::string(kSlotDeliveryAccepted), "green",
       std::string(kDeliveredReason), std::string(kDeliveredScope), false},
      {"refused before any key", typing_failed(kModifierHeld, false),
       "전송 전 보류: " + kModifierHeld, "yellow", kModifierHeld, std::string(kHeldScope), false},
      {"failed after the keys went out", typing_failed(kSomeKeysRefused, true),
       "일부 전송 가능 · 확인 필요: " + kSomeKeysRefused, "yellow", std::string(kMaybeSentReason),
       std::string(kMaybeSentScope), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TargetRuntime t(with_current_text("안녕하세요 테스트"));
    // Slot 4 is index 3, both in `document.slots` and in `view().targets`.
    t.bind(4);
    t.slots->deliveries.push_back(c.typing);
    JobReply reply = t.runtime.run(protocol::Deliver{4, std::nullopt, 3});
    EXPECT_EQ(reply.has_value(), c.typing.result.has_value());
    const corvane::Document& document = t.runtime.document();
    ASSERT_EQ(document.history.size(), 1u);
    const corvane::HistoryEntry& entry = document.history[0];
    EXPECT_EQ(entry.id, 40u);
    EXPECT_EQ(entry.status, c.entry);
    // The entry keeps a copy of the transcript and of the slot as they were at delivery, plus the
    // binding's description.
    EXPECT_EQ(entry.transcript, document.current);
    ASSERT_TRUE(entry.target);
    EXPECT_EQ(*entry.target, document.slots[3]);
    EXPECT_EQ(entry.targetInfo, sample_binding().description);
    const protocol::Health& status = t.runtime.view().targets[3];
    EXPECT_EQ(std::tie(status.color, status.reason, status.scope),
              std::tie(c.color, c.reason, c.scope));
    EXPECT_EQ(document.delivery.has_value(), c.pending);
    EXPECT_EQ(t.runtime.view().message,
              c.typing.result ? delivered_message(4) : c.typing.result.error());
    // Saved before the first key and again with the outcome.
    auto saved = t.runtime.saved_document();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, document);
    ASSERT_EQ(t.slots->deliverCalls.size(), 1u);
    EXPECT_EQ(t.slots->deliverCalls[0].text, "안녕하세요 테스트");
  }
}

// A slot table that runs `on_typing` when it is asked to type, then types through the fake.
// Test thread only.
class PeekingTable final : public TargetTable {
 public:
  // Wraps a real fake table and forwards every call to it unchanged, except that typing first runs
  // `on_typing`.
  PeekingTable(std::unique_ptr<TargetTable> inner, std::function<void()> on_typing)
      : inner_(std::move(inner)), on_typing_(std::move(on_typing)) {}
  std::unique_ptr<RequestLimit> limit_request() override { return inner_->limit_request(); }
  std::expected<std::string, std::string> register_focused_target(
      std::size_t index, const std::atomic<std::uint64_t>& generation,
      std::uint64_t ticket) override {
    return inner_->register_focused_target(index, generation, ticket);
  }
  std::expected<std::string, std::string> check_slot_target(std::size_t index) override {
    return inner_->check_slot_target(index);
  }
  std::expected<std::string, std::string> refind_target(
      std::size_t index, const corvane::TargetLocator& locator) override {
    return inner_->refind_target(index, locator);
  }
  std::expected<void, std::string> deliver_text(std::size_t index, std::string_view text,
                                                const std::atomic<std::uint64_t>& generation,
                                                std::uint64_t ticket, bool& sent) override {
    // The callback runs before the inner table sees the text, so it observes state exactly as it
    // stood at the first key.
    on_typing_();
    return inner_->deliver_text(index, text, generation, ticket, sent);
  }
  void clear_binding(std::size_t index) override { inner_->clear_binding(index); }
  std::optional<TargetBindingInfo> binding(std::size_t index) const override {
    return inner_->binding(index);
  }

 private:
  std::unique_ptr<TargetTable> inner_;
  std::function<void()> on_typing_;
};

// The saved document is read at the moment typing starts. It must already hold the open delivery
// (id from `nextId` 40, slot 1, text revision 3) and a history entry with the started status, so a
// crash mid-typing leaves the attempt on disk.
TEST(DeliveryTest, TheOpenDeliveryAndItsEntryAreOnDiskBeforeTheFirstKey) {
  TargetRuntime t(with_current_text("보낼 글"));
  t.bind(1);
  std::optional<corvane::Document> at_typing;
  // The engine that `bind` set up is moved inside the wrapper, so its bindings and scripts still
  // apply.
  t.runtime.state().targetEngine = std::make_unique<PeekingTable>(
      std::move(t.runtime.state().targetEngine), [&] { at_typing = t.runtime.saved_document(); });
  ASSERT_TRUE(t.runtime.run(protocol::Deliver{1, std::nullopt, 3}));
  ASSERT_TRUE(at_typing);
  ASSERT_TRUE(at_typing->delivery);
  EXPECT_EQ(at_typing->delivery->id, 40u);
  EXPECT_EQ(at_typing->delivery->slot, 1);
  EXPECT_EQ(at_typing->delivery->textRevision, 3u);
  ASSERT_EQ(at_typing->history.size(), 1u);
  EXPECT_EQ(at_typing->history[0].status, kSlotDeliveryStarted);
}

// When the save before typing fails, no key is sent, no delivery is left pending, and the history
// entry is held with the save's message.
TEST(DeliveryTest, AFailedSaveBeforeTypingSendsNothingAndLeavesNothingPending) {
  TargetRuntime t(with_current_text("보낼 글"));
  t.bind(2);
  fail_saves(t.runtime);
  JobReply reply = t.runtime.run(protocol::Deliver{2, std::nullopt, 3});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), t.runtime.view().saveStatus);
  EXPECT_TRUE(t.slots->deliverCalls.empty());
  const corvane::Document& document = t.runtime.document();
  EXPECT_FALSE(document.delivery);
  ASSERT_EQ(document.history.size(), 1u);
  EXPECT_EQ(document.history[0].status, "전송 전 보류: " + reply.error());

  // Nothing blocks the next attempt, and the next save writes the held entry, not a start.
  t.runtime.files.clear_faults();
  // Advancing past the repeat window keeps the first, refused request from answering the retry as
  // a repeat.
  t.runtime.fakes.clock->advance(3s);
  ASSERT_TRUE(t.runtime.run(protocol::Deliver{2, std::nullopt, 3}));
  auto saved = t.runtime.saved_document();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->history.size(), 2u);
  // The held entry from the failed save reaches disk with the next successful save, ahead of the
  // new accepted entry.
  EXPECT_EQ(saved->history[0].status, "전송 전 보류: " + reply.error());
  EXPECT_EQ(saved->history[1].status, kSlotDeliveryAccepted);
}

TEST(DeliveryTest, APendingDeliveryBlocksTheNextUntilAcknowledged) {
  TargetRuntime t(with_current_text("보낼 글"));
  t.bind(2);
  t.slots->deliveries.push_back(FakeDelivery{std::unexpected(kSomeKeysRefused), true});
  ASSERT_FALSE(t.runtime.run(protocol::Deliver{2, std::nullopt, 3}));
  ASSERT_TRUE(t.runtime.document().delivery);
  // The clock moves past the repeat window so that the pending-delivery refusal, not the repeat
  // test, answers.
  t.runtime.fakes.clock->advance(3s);
  EXPECT_EQ(error_of(t.runtime.run(protocol::Deliver{2, std::nullopt, 3})),
            corvane::kDeliveryPendingMessage);
  EXPECT_EQ(t.slots->deliverCalls.size(), 1u);

  // Acknowledging clears the pending delivery, reports and saves, and types nothing.
  ASSERT_TRUE(t.runtime.run(protocol::Acknowledge{}));
  EXPECT_FALSE(t.runtime.document().delivery);
  EXPECT_EQ(t.runtime.view().message, kAcknowledgedMessage);
  EXPECT_FALSE(t.runtime.saved_document()->delivery);
  // Acknowledging types nothing again.
  EXPECT_EQ(t.slots->deliverCalls.size(), 1u);
  t.runtime.fakes.clock->advance(3s);
  EXPECT_TRUE(t.runtime.run(protocol::Deliver{2, std::nullopt, 3}));
}

// Even with no pending delivery, acknowledging still sets the message and writes the document.
TEST(DeliveryTest, AcknowledgeWithNothingPendingStillReportsAndSaves) {
  TargetRuntime t;
  ASSERT_TRUE(t.runtime.run(protocol::Acknowledge{}));
  EXPECT_EQ(t.runtime.view().message, kAcknowledgedMessage);
  EXPECT_TRUE(t.runtime.saved_document());
}

// The repeat test runs after the target check, which is why two checks are counted but only one
// typing.
TEST(DeliveryTest, AnIdenticalRequestWithinTwoSecondsIsIgnoredAfterItsOwnCheck) {
  TargetRuntime t(with_current_text("보낼 글"));
  t.bind(2);
  ASSERT_TRUE(t.runtime.run(protocol::Deliver{2, std::nullopt, 3}));
  t.runtime.fakes.clock->advance(1500ms);
  EXPECT_EQ(error_of(t.runtime.run(protocol::Deliver{2, std::nullopt, 3})), kDeliverRepeatMessage);
  EXPECT_EQ(t.slots->checkCalls.size(), 2u);
  EXPECT_EQ(t.slots->deliverCalls.size(), 1u);
  // The total elapsed time is now 2.5 s after the accepted delivery. The refused repeat did not
  // restart the window, so this request types again.
  t.runtime.fakes.clock->advance(1000ms);
  EXPECT_TRUE(t.runtime.run(protocol::Deliver{2, std::nullopt, 3}));
  EXPECT_EQ(t.slots->deliverCalls.size(), 2u);
}

// The refusal for a full history still records the request as the last one. After freeing one
// entry, a retry 1 s later is refused as a repeat, and nothing is ever typed.
TEST(DeliveryTest, ARequestRefusedForAFullHistoryStillCountsForTheRepeatTest) {
  corvane::Document document = with_current_text("보낼 글");
  document.history = history_of(1000);
  TargetRuntime t(document);
  t.bind(1);
  EXPECT_EQ(error_of(t.runtime.run(protocol::Deliver{1, std::nullopt, 3})),
            kDeliverHistoryFullMessage);
  t.runtime.document().history.pop_back();
  t.runtime.fakes.clock->advance(1s);
  EXPECT_EQ(error_of(t.runtime.run(protocol::Deliver{1, std::nullopt, 3})), kDeliverRepeatMessage);
  EXPECT_TRUE(t.slots->deliverCalls.empty());
}

// Only the task's own slot is compared with the task's recorded binding revision. Sending task 7
// to slot 2 (revision 4 against 3) is refused, while sending it to slot 1 types the task's text.
TEST(DeliveryTest, ATaskIsTestedAgainstItsOwnSlotsRegistrationOnly) {
  corvane::Document document = with_current_text("현재 글");
  document.slots[1].bindingRevision = 4;
  document.tasks.push_back(corvane::Task{
      .id = 7,
      .title = "작업",
      .transcript = {.raw = "", .correction = std::nullopt, .edited = "작업 글", .revision = 2},
      .slot = 2,
      .bindingRevision = 3,
  });
  TargetRuntime t(document);
  t.bind(1);
  t.bind(2);
  EXPECT_EQ(error_of(t.runtime.run(protocol::Deliver{2, 7, 2})), kDeliverTaskRebindMessage);
  ASSERT_TRUE(t.runtime.run(protocol::Deliver{1, 7, 2}));
  ASSERT_EQ(t.slots->deliverCalls.size(), 1u);
  EXPECT_EQ(t.slots->deliverCalls[0].text, "작업 글");
  EXPECT_EQ(t.runtime.document().history[0].transcript, t.runtime.document().tasks[0].transcript);
}

// The draft check comes before the task lookup: `Deliver{2, 7, 0}` is refused for the draft even
// though this document has no task 7.
TEST(DeliveryTest, TheDraftKeyIsTheTasksWhenATaskIsDelivered) {
  corvane::Document document = with_current_text("현재 글");
  TargetRuntime t(document);
  t.bind(2);
  t.runtime.view().dirtyDrafts = {"current"};
  EXPECT_EQ(error_of(t.runtime.run(protocol::Deliver{2, std::nullopt, 3})), kDeliverDraftMessage);
  t.runtime.view().dirtyDrafts = {"task:7"};
  EXPECT_EQ(error_of(t.runtime.run(protocol::Deliver{2, 7, 0})), kDeliverDraftMessage);
  // The current text is not held up by a task's editor.
  EXPECT_TRUE(t.runtime.run(protocol::Deliver{2, std::nullopt, 3}));
}

// Leading white space is typed as is, and the typing ticket is the generation the request ran
// under.
TEST(DeliveryTest, TheTextIsTypedWithItsLeadingSpaces) {
  TargetRuntime t(with_current_text("   앞 공백"));
  t.bind(3);
  ASSERT_TRUE(t.runtime.run(protocol::Deliver{3, std::nullopt, 3}));
  EXPECT_EQ(t.slots->deliverCalls.at(0).text, "   앞 공백");
  EXPECT_EQ(t.slots->deliverCalls.at(0).ticket, t.runtime.bridge.generation->load());
}

// --- automatic delivery ---

struct AutoCase {
  // `message` names the expected hold-back message; an empty one means the text was delivered.
  const char* name;
  std::uint8_t slot;
  bool canApply;
  bool generationMoved;
  bool slotRebound;
  bool pending;
  std::string message;  // empty: delivered
};

// Slot 3 carries binding revision 6, the same as the `AutoDelivery`. Moving the generation,
// raising the slot's revision to 7 or passing `can_apply` as false holds the delivery back. A
// pending delivery is refused with the current-field message for slot 0 and with the shared
// message for slot 3.
TEST(DeliveryTest, AutomaticDeliveryDeliversOrHoldsBack) {
  const AutoCase cases[] = {
      {"slot 3", 3, true, false, false, false, ""},
      {"current field", 0, true, false, false, false, ""},
      {"text edited meanwhile", 3, false, false, false, false, std::string(kAutoHeldEditedMessage)},
      {"cancelled meanwhile", 0, true, true, false, false, std::string(kAutoHeldChangedMessage)},
      {"slot registered again", 3, true, false, true, false, std::string(kAutoHeldChangedMessage)},
      {"current field, delivery pending", 0, true, false, false, true,
       std::string(kFieldDeliveryPendingMessage)},
      {"slot 3, delivery pending", 3, true, false, false, true,
       std::string(corvane::kDeliveryPendingMessage)},
  };
  for (const AutoCase& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::Document document = with_current_text("받아쓴 글");
    if (c.pending) {
      document.delivery = corvane::Delivery{
          .id = 9, .slot = 2, .textRevision = 1, .bindingRevision = 0, .status = "확인 필요"};
    }
    TargetRuntime t(document);
    RuntimeState& state = t.runtime.state();
    t.bind(3);
    state.view.document.slots[2].bindingRevision = 6;
    // `prepare_next` sets up the state of the next engine that `init_ui_automation` creates. Its
    // index 0 stands for the current field.
    auto field = t.runtime.fakes.targets->prepare_next();
    field->bindings[0] = sample_binding("메모장 · 본문");
    state.currentFieldEngine = *t.runtime.fakes.targets->init_ui_automation();
    const std::uint64_t generation = state.bridge.generation->load();
    if (c.generationMoved) {
      state.bridge.generation->fetch_add(1);
    }
    if (c.slotRebound) {
      state.view.document.slots[2].bindingRevision = 7;
    }
    // These values are preset so the test can see which of them the automatic delivery replaces.
    state.view.message = "전사 완료";
    state.view.activity = "대기";
    const std::size_t history_before = state.view.document.history.size();

    run_automatic_delivery(
        state, AutoDelivery{.slot = c.slot, .bindingRevision = 6, .generation = generation},
        c.canApply);

    // Activity returns to its earlier value in every case, after the delivering status has been
    // shown.
    EXPECT_EQ(state.view.activity, "대기");
    // The current-field engine is released whether the text was delivered or held.
    EXPECT_FALSE(state.currentFieldEngine);
    const auto& calls = c.slot == 0 ? field->deliverCalls : t.slots->deliverCalls;
    if (c.message.empty()) {
      EXPECT_EQ(state.view.widgetStatus, kAutoSentWidgetStatus);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].text, "받아쓴 글");
      EXPECT_EQ(calls[0].ticket, generation);
      ASSERT_EQ(state.view.document.history.size(), history_before + 1);
      const corvane::HistoryEntry& entry = state.view.document.history.back();
      if (c.slot == 0) {
        EXPECT_EQ(entry.status, kFieldDeliveryAccepted);
        EXPECT_FALSE(entry.target);
        EXPECT_EQ(entry.targetInfo, sample_binding().description);
        // The result handler's message stays.
        EXPECT_EQ(state.view.message, "전사 완료");
      } else {
        EXPECT_EQ(entry.status, kSlotDeliveryAccepted);
        EXPECT_EQ(state.view.message, delivered_message(3));
      }
      EXPECT_FALSE(state.view.document.delivery);
    } else {
      // Held cases type nothing on either engine and add no history entry.
      EXPECT_EQ(state.view.widgetStatus, kAutoHeldWidgetStatus);
      EXPECT_EQ(state.view.message, c.message);
      EXPECT_TRUE(field->deliverCalls.empty());
      EXPECT_TRUE(t.slots->deliverCalls.empty());
      EXPECT_EQ(state.view.document.history.size(), history_before);
    }
  }
}

// The first state event after the call must already show `kDeliveringStatus` as both widget status
// and activity, so the widget reports typing before any key goes out.
TEST(DeliveryTest, AutomaticDeliveryShowsItIsTypingBeforeTheFirstKey) {
  TargetRuntime t(with_current_text("받아쓴 글"));
  RuntimeState& state = t.runtime.state();
  auto field = t.runtime.fakes.targets->prepare_next();
  field->bindings[0] = sample_binding();
  state.currentFieldEngine = *t.runtime.fakes.targets->init_ui_automation();
  // Earlier events are dropped so that `front()` is the first event of this delivery.
  t.runtime.shell.clear_events();
  run_automatic_delivery(state, AutoDelivery{0, 0, state.bridge.generation->load()}, true);
  auto events = t.runtime.state_events();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.front().payload.find("\"widgetStatus\":\"입력 중\""), std::string::npos);
  EXPECT_NE(events.front().payload.find("\"activity\":\"입력 중\""), std::string::npos);
}

TEST(DeliveryTest, CurrentFieldDeliveryRefusals) {
  struct Case {
    const char* name;
    std::function<void(TargetRuntime&, testing::FakeTargetState&)> arrange;
    std::string expected;
    bool keeps_field_engine;
  };
  // Each case breaks one precondition of `auto_deliver`. For each, the test expects that exact
  // message, an unchanged document and no typing.
  const Case cases[] = {
      {"no field", [](TargetRuntime& t, auto&) { t.runtime.state().currentFieldEngine.reset(); },
       std::string(kNoCurrentFieldMessage), false},
      {"field gone",
       [](auto&, testing::FakeTargetState& field) {
         field.checks[0].push_back(std::unexpected(kFieldGone));
       },
       kFieldGone, true},
      {"blank result",
       [](TargetRuntime& t, auto&) { t.runtime.document().current.edited = "\u3000 "; },
       std::string(kEmptyTranscriptionMessage), true},
      {"history full",
       [](TargetRuntime& t, auto&) { t.runtime.document().history = history_of(1000); },
       std::string(kFieldHistoryFullMessage), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TargetRuntime t(with_current_text("받아쓴 글"));
    auto field = t.runtime.fakes.targets->prepare_next();
    field->bindings[0] = sample_binding();
    t.runtime.state().currentFieldEngine = *t.runtime.fakes.targets->init_ui_automation();
    c.arrange(t, *field);
    const corvane::Document before = t.runtime.document();
    // `auto_deliver` is called directly, bypassing `run_automatic_delivery`, so its own refusals
    // are seen.
    EXPECT_EQ(error_of(auto_deliver(t.runtime.state(), t.runtime.bridge.generation->load())),
              c.expected);
    EXPECT_EQ(t.runtime.document(), before);
    EXPECT_TRUE(field->deliverCalls.empty());
  }
}

TEST(DeliveryTest, CurrentFieldOutcomesAndTheFailedSaveBeforeTyping) {
  struct Case {
    const char* name;
    FakeDelivery typing;
    bool failSave;
    std::string entry;
    bool pending;
  };
  // A current-field entry never records a slot target, and every case writes exactly one entry
  // with id 40, moving `nextId` to 41. The delivery stays pending only when typing failed after
  // keys went out. It then holds slot 0, id 40, the open status and text revision 3.
  const std::vector<Case> cases = {
      {"typed", typing_ok(true), false, std::string(kFieldDeliveryAccepted), false},
      {"refused before any key", typing_failed(kModifierHeld, false), false,
       "입력 보류: " + kModifierHeld, false},
      {"failed after the keys", typing_failed(kSomeKeysRefused, true), false,
       "입력 보류: " + kSomeKeysRefused, true},
      {"save before typing failed", typing_ok(true), true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TargetRuntime t(with_current_text("받아쓴 글"));
    auto field = t.runtime.fakes.targets->prepare_next();
    field->bindings[0] = sample_binding();
    field->deliveries.push_back(c.typing);
    t.runtime.state().currentFieldEngine = *t.runtime.fakes.targets->init_ui_automation();
    if (c.failSave) {
      fail_saves(t.runtime);
    }
    auto result = auto_deliver(t.runtime.state(), t.runtime.bridge.generation->load());
    const corvane::Document& document = t.runtime.document();
    ASSERT_EQ(document.history.size(), 1u);
    const corvane::HistoryEntry& entry = document.history[0];
    EXPECT_EQ(entry.id, 40u);
    EXPECT_EQ(document.nextId, 41u);
    EXPECT_FALSE(entry.target);
    // A failed save before typing sends nothing and marks the entry held with the save's message.
    if (c.failSave) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), t.runtime.view().saveStatus);
      EXPECT_EQ(entry.status, "입력 보류: " + result.error());
      EXPECT_TRUE(field->deliverCalls.empty());
    } else {
      EXPECT_EQ(result.has_value(), c.typing.result.has_value());
      EXPECT_EQ(entry.status, c.entry);
      ASSERT_TRUE(t.runtime.saved_document());
      EXPECT_EQ(*t.runtime.saved_document(), document);
    }
    ASSERT_EQ(document.delivery.has_value(), c.pending);
    if (c.pending) {
      EXPECT_EQ(document.delivery->slot, 0);
      EXPECT_EQ(document.delivery->id, 40u);
      EXPECT_EQ(document.delivery->status, kFieldDeliveryOpenStatus);
      EXPECT_EQ(document.delivery->textRevision, 3u);
    }
  }
}

}  // namespace
}  // namespace sayloom::runtime
