/*
 * Drives each request through RuntimeHarness and checks the in-memory document, the saved copy,
 * the view and the published state events. Refusal tests are tables of cases, each on a fresh
 * harness, asserting the exact message and an unchanged document. Asserting the message is what
 * pins down the order in which the checks run. Success tests check ids taken from nextId, raised
 * revisions, and the pair of events a save publishes. sample_document and document_with_tasks fix
 * the starting revisions, ids and slot bindings the assertions count from.
 */
#include "runtime/documents.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "corvane/messages.h"
#include "corvane/validation.h"
#include "runtime/testing/runtime_harness.h"
#include "store/store.h"

namespace sayloom::runtime {
namespace {

using testing::RuntimeHarness;

// Builds long inputs; with a three-byte UTF-8 syllable such as 가 the byte count is three times the
// character count.
std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += text;
  }
  return out;
}

// Empty on success, so an accepted request never matches an expected refusal message.
std::string error_of(const JobReply& reply) {
  return reply ? std::string() : reply.error();
}

// Ids start at 100,000, far from sample_document's nextId of 50, so a new entry's id cannot clash
// with them.
std::vector<corvane::HistoryEntry> history_of(std::size_t count) {
  std::vector<corvane::HistoryEntry> history(count);
  for (std::size_t i = 0; i < count; ++i) {
    history[i].id = 100'000 + i;
    history[i].status = "편집 저장";
  }
  return history;
}

// first_id lets tables keep their task ids apart from the new id 50.
std::vector<corvane::Task> tasks_of(std::size_t count, std::uint64_t first_id = 1) {
  std::vector<corvane::Task> tasks(count);
  for (std::size_t i = 0; i < count; ++i) {
    tasks[i].id = first_id + i;
    tasks[i].title = "작업 " + std::to_string(first_id + i);
  }
  return tasks;
}

// Revision 1 matches what a new note gets, so an update of these notes must send 1.
std::vector<corvane::Note> notes_of(std::size_t count, std::uint64_t first_id = 1) {
  std::vector<corvane::Note> notes(count);
  for (std::size_t i = 0; i < count; ++i) {
    notes[i].id = first_id + i;
    notes[i].revision = 1;
  }
  return notes;
}

// Messages owned by corvane, turned into strings once for comparison with error_of.
const std::string kStale(corvane::kStaleEditMessage);
const std::string kTooLong(corvane::kTextLengthMessage);
const std::string kSlotRange(corvane::kSlotRangeMessage);

// A document with a current text at revision 4 and the next id 50.
corvane::Document sample_document() {
  corvane::Document document = RuntimeHarness::default_test_document();
  document.current = {.raw = "원문", .correction = std::nullopt, .edited = "원문", .revision = 4};
  document.nextId = 50;
  return document;
}

// --- edit ---

TEST(DocumentsTest, EditRefusesInOrderAndChangesNothing) {
  struct Case {
    const char* name;
    std::size_t history;
    std::uint64_t revision;
    std::size_t characters;
    std::string expected;
  };
  // Rows pin the order: 1,000 entries refuse a stale revision and a good one alike; revision 5
  // against 4 is stale before the 32,001 characters are measured; only with an empty history does
  // the length refusal show.
  const Case cases[] = {
      {"full history before a stale revision", 1000, 3, 10, std::string(kHistoryFullMessage)},
      {"full history with a good revision", 1000, 4, 10, std::string(kHistoryFullMessage)},
      {"more than full", 1001, 4, 10, std::string(kHistoryFullMessage)},
      {"stale revision before an over-long text", 999, 5, 32'001, kStale},
      {"over-long text", 0, 4, 32'001, kTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::Document document = sample_document();
    document.history = history_of(c.history);
    RuntimeHarness runtime(document);
    JobReply reply = runtime.run(protocol::Edit{repeat("가", c.characters), c.revision});
    EXPECT_EQ(error_of(reply), c.expected);
    // A refusal changes nothing in the document, nextId included, yet the view message is set to
    // the refusal.
    EXPECT_EQ(runtime.document(), document);
    EXPECT_EQ(runtime.view().message, c.expected);
  }
}

TEST(DocumentsTest, AcceptedEditTakesAnIdLeavesAHistoryEntryAndSaves) {
  corvane::Document document = sample_document();
  // 999 entries leave room for exactly one, which fills the history at 1,000.
  document.history = history_of(999);
  RuntimeHarness runtime(document);
  // The fake clock is read before the run, and the entry's createdAt must equal it.
  const std::uint64_t now = runtime.fakes.clock->now_unix_ms();

  // 32,000 three-byte characters pass while 32,001 one-byte ones fail elsewhere, so the length
  // check counts characters, not bytes.
  JobReply reply = runtime.run(protocol::Edit{repeat("가", 32'000), 4});

  ASSERT_TRUE(reply) << reply.error();
  const corvane::Document& after = runtime.document();
  EXPECT_EQ(after.current.edited, repeat("가", 32'000));
  EXPECT_EQ(after.current.raw, "원문");
  // Revision 4 rises to 5, and the entry's id is the old nextId 50.
  EXPECT_EQ(after.current.revision, 5u);
  EXPECT_EQ(after.nextId, 51u);
  ASSERT_EQ(after.history.size(), 1000u);
  const corvane::HistoryEntry& entry = after.history.back();
  EXPECT_EQ(entry.id, 50u);
  EXPECT_EQ(entry.createdAt, now);
  EXPECT_EQ(entry.transcript, after.current);
  EXPECT_FALSE(entry.target);
  EXPECT_EQ(entry.targetInfo, "");
  EXPECT_EQ(entry.status, "편집 저장");
  EXPECT_EQ(runtime.saved_document(), after);

  // The history is now full: the next edit is refused even with the right revision.
  EXPECT_EQ(error_of(runtime.run(protocol::Edit{"다음", 5})), std::string(kHistoryFullMessage));
  EXPECT_EQ(runtime.document().nextId, 51u);
}

TEST(DocumentsTest, SaveStatusShowsSavingThenSavedInTwoPublications) {
  RuntimeHarness runtime(sample_document());
  JobReply reply = runtime.run(protocol::Edit{"고침", 4});
  ASSERT_TRUE(reply);

  auto events = runtime.state_events();
  // A save publishes twice, the saving status then the saved one, with consecutive sequence
  // numbers.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].saveStatus, "저장 중");
  EXPECT_EQ(events[1].saveStatus, "저장됨");
  EXPECT_EQ(events[1].sequence, events[0].sequence + 1);
  // The answer is the last publication itself.
  EXPECT_EQ(reply->sequence(), events[1].sequence);
  EXPECT_EQ(reply->json(), events[1].payload);
  EXPECT_EQ(reply->snapshot().saveStatus, "저장됨");
}

TEST(DocumentsTest, FailedSaveShowsItsMessageKeepsTheChangeAndRetrySaveWritesIt) {
  RuntimeHarness runtime(sample_document());
  // The blocked store makes the save fail after the change was made in memory.
  runtime.state().store.blocked = true;
  const std::string blocked(store::kSaveBlockedMessage);

  EXPECT_EQ(error_of(runtime.run(protocol::Edit{"고침", 4})), blocked);
  auto events = runtime.state_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].saveStatus, "저장 중");
  EXPECT_EQ(events[1].saveStatus, blocked);
  EXPECT_EQ(events[1].message, blocked);
  // The edit and its history entry stay in memory though nothing reached the store.
  EXPECT_EQ(runtime.document().current.edited, "고침");
  EXPECT_EQ(runtime.document().history.size(), 1u);
  EXPECT_FALSE(runtime.saved_document());

  runtime.state().store.blocked = false;
  // RetrySave writes the kept document once the store is unblocked, with no new edit.
  ASSERT_TRUE(runtime.run(protocol::RetrySave{}));
  EXPECT_EQ(runtime.view().saveStatus, "저장됨");
  ASSERT_TRUE(runtime.saved_document());
  EXPECT_EQ(runtime.saved_document()->current.edited, "고침");
}

// --- restore and correct ---

TEST(DocumentsTest, RestoreRaisesTheRevisionEvenWhenTheTextIsUnchanged) {
  RuntimeHarness runtime(sample_document());
  // Restore takes no id and adds no history entry; only the revision moves, from 4 to 5.
  ASSERT_TRUE(runtime.run(protocol::Restore{}));
  EXPECT_EQ(runtime.document().current.edited, "원문");
  EXPECT_EQ(runtime.document().current.revision, 5u);
  EXPECT_TRUE(runtime.document().history.empty());
  EXPECT_EQ(runtime.document().nextId, 50u);
  EXPECT_EQ(runtime.view().saveStatus, "저장됨");

  // Here edited differs from raw, and restore brings raw back.
  corvane::Document edited = sample_document();
  edited.current.edited = "사용자 편집";
  RuntimeHarness second(edited);
  ASSERT_TRUE(second.run(protocol::Restore{}));
  EXPECT_EQ(second.document().current.edited, "원문");
}

TEST(DocumentsTest, RestoreOfAnOverLongRawTextIsRefused) {
  corvane::Document document = sample_document();
  // 32,001 one-byte characters exceed the limit, so even restore is refused and the document stays
  // as it was.
  document.current.raw = repeat("a", 32'001);
  RuntimeHarness runtime(document);
  EXPECT_EQ(error_of(runtime.run(protocol::Restore{})), kTooLong);
  EXPECT_EQ(runtime.document(), document);
}

TEST(DocumentsTest, CorrectAppliesTheRulesToTheRawTextWhetherOrNotCorrectionIsOn) {
  corvane::Document document = sample_document();
  document.current.raw = "깃 허브 저장소";
  document.current.edited = "손으로 고친 글";
  // Correction is off in the settings, yet Correct still applies the rules.
  document.settings.correction = false;
  document.settings.rules = {{"깃 허브", "GitHub"}};
  RuntimeHarness runtime(document);

  ASSERT_TRUE(runtime.run(protocol::Correct{}));
  const corvane::Transcript& current = runtime.document().current;
  EXPECT_EQ(current.raw, "깃 허브 저장소");
  // The rule replaced its match in raw's text; raw stays as it was and the result becomes both
  // correction and edited.
  EXPECT_EQ(current.correction, "GitHub 저장소");
  EXPECT_EQ(current.edited, "GitHub 저장소");
  EXPECT_EQ(current.revision, 5u);
  EXPECT_TRUE(runtime.document().history.empty());
}

TEST(DocumentsTest, CorrectWithoutRulesStoresACopyOfTheRawText) {
  corvane::Document document = sample_document();
  document.current.edited = "다른 글";
  RuntimeHarness runtime(document);
  ASSERT_TRUE(runtime.run(protocol::Correct{}));
  // With no rules the correction is a plain copy of raw, and it replaces the user's edited text.
  EXPECT_EQ(runtime.document().current.correction, std::optional<std::string>("원문"));
  EXPECT_EQ(runtime.document().current.edited, "원문");
}

TEST(DocumentsTest, CorrectOfAnOverLongTextKeepsTheCorrectionButNotTheEdit) {
  corvane::Document document = sample_document();
  document.current.raw = repeat("a", 32'001);
  document.current.edited = "짧은 글";
  RuntimeHarness runtime(document);
  // The correction is stored before the length check refuses, so it holds the 32,001 characters
  // while edited and revision 4 stay.
  EXPECT_EQ(error_of(runtime.run(protocol::Correct{})), kTooLong);
  EXPECT_EQ(runtime.document().current.correction, repeat("a", 32'001));
  EXPECT_EQ(runtime.document().current.edited, "짧은 글");
  EXPECT_EQ(runtime.document().current.revision, 4u);
}

// --- drafts ---

TEST(DocumentsTest, DraftKeysAreLimitedByBytesNotCharacters) {
  struct Case {
    std::string key;
    bool accepted;
  };
  // Pairs of one-byte and three-byte keys place the limit between 80 and 81 bytes, whatever the
  // character count.
  const Case cases[] = {
      {repeat("a", 80), true},
      {repeat("a", 81), false},
      {repeat("가", 26), true},   // 78 bytes
      {repeat("가", 27), false},  // 81 bytes, 27 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.size());
    RuntimeHarness runtime;
    JobReply reply = runtime.run(protocol::Draft{c.key, true});
    if (c.accepted) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(runtime.view().dirtyDrafts, std::vector<std::string>{c.key});
    } else {
      EXPECT_EQ(error_of(reply), "편집 키가 너무 깁니다.");
      // A refused key is not recorded at all.
      EXPECT_TRUE(runtime.view().dirtyDrafts.empty());
    }
  }
}

TEST(DocumentsTest, DraftKeepsOneKeyPerEditorInTheOrderOfTheLatestAnnouncement) {
  RuntimeHarness runtime;
  const std::string task = task_draft_key(1);
  ASSERT_TRUE(runtime.run(protocol::Draft{"current", true}));
  ASSERT_TRUE(runtime.run(protocol::Draft{task, true}));
  // Marking "current" again moves it behind the task key rather than adding a second copy.
  ASSERT_TRUE(runtime.run(protocol::Draft{"current", true}));
  EXPECT_EQ(runtime.view().dirtyDrafts, (std::vector<std::string>{task, "current"}));
  // Clearing a key that was never marked is accepted and changes nothing.
  ASSERT_TRUE(runtime.run(protocol::Draft{"note:9", false}));
  EXPECT_EQ(runtime.view().dirtyDrafts, (std::vector<std::string>{task, "current"}));
  ASSERT_TRUE(runtime.run(protocol::Draft{task, false}));
  EXPECT_EQ(runtime.view().dirtyDrafts, std::vector<std::string>{"current"});

  // Drafts are part of the view only: nothing was saved, every request still published.
  for (const auto& event : runtime.state_events()) {
    EXPECT_NE(event.saveStatus, "저장 중");
  }
  // One event per Draft request, five in all.
  EXPECT_EQ(runtime.state_events().size(), 5u);
  EXPECT_FALSE(runtime.saved_document());
}

// --- history, saving again, export, snapshot ---

TEST(DocumentsTest, DeleteHistoryRemovesEveryEntryWithTheIdAndSavesEvenForAnUnknownId) {
  corvane::Document document = sample_document();
  document.history = history_of(4);
  // Entries 0 and 2 now share an id, so one request removes both and leaves entries 1 and 3 in
  // order.
  document.history[2].id = document.history[0].id;
  RuntimeHarness runtime(document);

  ASSERT_TRUE(runtime.run(protocol::DeleteHistory{document.history[0].id}));
  ASSERT_EQ(runtime.document().history.size(), 2u);
  EXPECT_EQ(runtime.document().history[0].id, document.history[1].id);
  EXPECT_EQ(runtime.document().history[1].id, document.history[3].id);

  // Events are cleared so the count below covers only the unknown-id request, which still saves.
  runtime.shell.clear_events();
  ASSERT_TRUE(runtime.run(protocol::DeleteHistory{424242}));
  auto events = runtime.state_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].saveStatus, "저장 중");
  EXPECT_EQ(events[1].saveStatus, "저장됨");
}

TEST(DocumentsTest, ClearHistoryEmptiesItAndSaves) {
  corvane::Document document = sample_document();
  document.history = history_of(3);
  RuntimeHarness runtime(document);
  ASSERT_TRUE(runtime.run(protocol::ClearHistory{}));
  EXPECT_TRUE(runtime.document().history.empty());
  ASSERT_TRUE(runtime.saved_document());
  EXPECT_TRUE(runtime.saved_document()->history.empty());
}

TEST(DocumentsTest, ExportReportsThePathAndLeavesTheSaveStatus) {
  RuntimeHarness runtime(sample_document());
  ASSERT_TRUE(runtime.run(protocol::Export{}));
  const std::string& message = runtime.view().message;
  ASSERT_TRUE(message.starts_with("내보내기 완료: ")) << message;
  // The path is whatever follows the prefix; the file must exist inside the store folder.
  const std::filesystem::path path = message.substr(std::string("내보내기 완료: ").size());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(path.parent_path(), runtime.state().store.folder);
  // The save status keeps the harness's starting value, since export does not save.
  EXPECT_EQ(runtime.view().saveStatus, "새 작업 공간");
  EXPECT_FALSE(runtime.saved_document());
}

TEST(DocumentsTest, FailedExportAnswersTheStoresMessage) {
  RuntimeHarness runtime(sample_document());
  // Faults on creating a new file and on creating directories make the export fail; the store's
  // message comes back as the error and becomes the view message.
  runtime.files.add_fault({.op = platform::testing::FileOp::kCreateNew});
  runtime.files.add_fault({.op = platform::testing::FileOp::kCreateDirectories});
  JobReply reply = runtime.run(protocol::Export{});
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().empty());
  EXPECT_EQ(runtime.view().message, reply.error());
  EXPECT_EQ(runtime.view().saveStatus, "새 작업 공간");
}

TEST(DocumentsTest, SnapshotChangesNothingButStillPublishes) {
  RuntimeHarness runtime(sample_document());
  const protocol::StateSnapshot before = runtime.view();
  JobReply reply = runtime.run(protocol::Snapshot{});
  ASSERT_TRUE(reply);
  // The sequence rises by one, a single publication, and the document is unchanged.
  EXPECT_EQ(reply->sequence(), before.sequence + 1);
  EXPECT_EQ(runtime.document(), before.document);
}

// --- next tasks ---

TEST(DocumentsTest, SaveTaskRefusesInOrderAndTakesNoId) {
  struct Case {
    const char* name;
    std::size_t titleCharacters;
    std::size_t tasks;
    std::optional<std::uint8_t> slot;
    std::string expected;
  };
  // Rows pin the order: a 32,001-character title is refused before a full list of 2,000, the full
  // list before slot 9, and slots 0 and 6 fall outside the accepted range.
  const Case cases[] = {
      {"title before the task limit", 32'001, 2000, 9, kTooLong},
      {"task limit before the slot", 5, 2000, 9, std::string(kTasksFullMessage)},
      {"more tasks than the limit", 5, 2001, std::nullopt, std::string(kTasksFullMessage)},
      {"slot 0", 5, 1999, 0, kSlotRange},
      {"slot 6", 5, 0, 6, kSlotRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::Document document = sample_document();
    // Ids from 10,000 keep these tasks apart from nextId 50.
    document.tasks = tasks_of(c.tasks, 10'000);
    RuntimeHarness runtime(document);
    JobReply reply = runtime.run(protocol::SaveTask{repeat("가", c.titleCharacters), c.slot});
    EXPECT_EQ(error_of(reply), c.expected);
    // Equality with the starting document also shows that no refusal consumed nextId.
    EXPECT_EQ(runtime.document(), document);
  }
}

TEST(DocumentsTest, SaveTaskFilesACopyOfTheCurrentTextWithTheSlotsBindingRevision) {
  corvane::Document document = sample_document();
  // 1,999 tasks leave room for one; the save fills the list at 2,000.
  document.tasks = tasks_of(1999, 10'000);
  // Slot 3 reads slots[2], so slot numbers count from one.
  document.slots[2].bindingRevision = 7;
  RuntimeHarness runtime(document);

  ASSERT_TRUE(runtime.run(protocol::SaveTask{repeat("가", 32'000), 3}));
  const corvane::Document& after = runtime.document();
  ASSERT_EQ(after.tasks.size(), 2000u);
  const corvane::Task& task = after.tasks.back();
  EXPECT_EQ(task.id, 50u);
  EXPECT_EQ(task.title, repeat("가", 32'000));
  // The task holds a copy of the current transcript, which itself stays unchanged.
  EXPECT_EQ(task.transcript, document.current);
  EXPECT_EQ(task.slot, std::optional<std::uint8_t>(3));
  EXPECT_EQ(task.bindingRevision, std::optional<std::uint64_t>(7));
  EXPECT_EQ(after.current, document.current);
  EXPECT_EQ(after.nextId, 51u);
  EXPECT_EQ(runtime.saved_document(), after);

  // The list is full now; the document on disk stays valid.
  EXPECT_EQ(error_of(runtime.run(protocol::SaveTask{"", std::nullopt})),
            std::string(kTasksFullMessage));
}

TEST(DocumentsTest, SaveTaskWithoutASlotHasNoBindingRevision) {
  RuntimeHarness runtime(sample_document());
  // An empty title is accepted; without a slot, slot and bindingRevision both stay empty.
  ASSERT_TRUE(runtime.run(protocol::SaveTask{"", std::nullopt}));
  ASSERT_EQ(runtime.document().tasks.size(), 1u);
  EXPECT_FALSE(runtime.document().tasks[0].slot);
  EXPECT_FALSE(runtime.document().tasks[0].bindingRevision);
}

TEST(DocumentsTest, NoPathAddsATaskBeyondTheLimit) {
  corvane::Document document = sample_document();
  document.tasks = tasks_of(corvane::kMaxTasks);
  // Calling append_new_task directly shows the limit holds even without handle_save_task's own
  // check.
  auto added =
      append_new_task(document, "이전 받아쓰기", document.current, std::nullopt, std::nullopt);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), std::string(kTasksFullMessage));
  EXPECT_EQ(document.tasks.size(), corvane::kMaxTasks);
  // nextId stays 50 when the append is refused.
  EXPECT_EQ(document.nextId, 50u);

  document.tasks.pop_back();
  added = append_new_task(document, "이전 받아쓰기", document.current, std::nullopt, std::nullopt);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 50u);
  // Back at exactly kMaxTasks tasks the document still passes validate_document.
  EXPECT_TRUE(corvane::validate_document(document));
}

// A document with tasks 1, 2 and 3; task 2 holds a text at revision 2 and slot 1.
corvane::Document document_with_tasks() {
  corvane::Document document = sample_document();
  document.tasks = tasks_of(3);
  document.tasks[1].transcript = {
      .raw = "둘", .correction = std::nullopt, .edited = "둘", .revision = 2};
  document.tasks[1].slot = 1;
  document.tasks[1].bindingRevision = 1;
  // slots[0] holds 4, unlike task 2's stored binding 1, so an update shows whether the value is
  // read anew.
  document.slots[0].bindingRevision = 4;
  document.slots[1].bindingRevision = 9;
  return document;
}

TEST(DocumentsTest, UpdateTaskRefusesInOrderAndChangesNothing) {
  struct Case {
    const char* name;
    std::uint64_t id;
    std::size_t titleCharacters;
    std::optional<std::uint8_t> slot;
    std::uint64_t revision;
    std::string expected;
  };
  // Rows pin the order: title, then slot 7, then the id lookup, then the revision; task 2 is at
  // revision 2, so 1 is stale.
  const Case cases[] = {
      {"title first", 99, 32'001, 7, 0, kTooLong},
      {"slot before the task lookup", 99, 3, 7, 2, kSlotRange},
      {"unknown task", 99, 3, 2, 2, std::string(kNoTaskMessage)},
      {"stale revision", 2, 3, 2, 1, kStale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const corvane::Document document = document_with_tasks();
    RuntimeHarness runtime(document);
    JobReply reply = runtime.run(
        protocol::UpdateTask{c.id, repeat("가", c.titleCharacters), "새 글", c.slot, c.revision});
    EXPECT_EQ(error_of(reply), c.expected);
    // A stale revision leaves title, slot and binding untouched as well as the text.
    EXPECT_EQ(runtime.document(), document);
  }
}

TEST(DocumentsTest, UpdateTaskRefreshesTheBindingRevisionOrClearsIt) {
  RuntimeHarness runtime(document_with_tasks());
  // Revision 2 matches task 2's transcript, which rises to 3 with raw unchanged.
  ASSERT_TRUE(runtime.run(protocol::UpdateTask{2, "제목", "새 글", 1, 2}));
  corvane::Task task = runtime.document().tasks[1];
  EXPECT_EQ(task.title, "제목");
  EXPECT_EQ(task.transcript.edited, "새 글");
  EXPECT_EQ(task.transcript.raw, "둘");
  EXPECT_EQ(task.transcript.revision, 3u);
  EXPECT_EQ(task.slot, std::optional<std::uint8_t>(1));
  // Same slot, but the slot's binding revision is read anew.
  EXPECT_EQ(task.bindingRevision, std::optional<std::uint64_t>(4));

  // Revision 3 is what the first update produced; sending no slot clears slot and binding
  // together.
  ASSERT_TRUE(runtime.run(protocol::UpdateTask{2, "제목", "새 글", std::nullopt, 3}));
  task = runtime.document().tasks[1];
  EXPECT_FALSE(task.slot);
  EXPECT_FALSE(task.bindingRevision);
  EXPECT_EQ(runtime.saved_document(), runtime.document());
}

TEST(DocumentsTest, MoveTaskMovesOnePlaceByTheSignOfTheOffsetAndAlwaysSaves) {
  struct Case {
    std::uint64_t id;
    std::int32_t offset;
    std::vector<std::uint64_t> order;
  };
  // Traces: task 1 by -3 stays first; offset 0 stays; task 1 by 100 moves one place down; task 3
  // by 1 stays last; task 3 by -1 swaps with task 2; INT32_MIN still moves task 2 up by only one.
  const Case cases[] = {
      {1, -3, {1, 2, 3}},  {2, 0, {1, 2, 3}},
      {1, 100, {2, 1, 3}}, {3, 1, {1, 2, 3}},
      {3, -1, {1, 3, 2}},  {2, std::numeric_limits<std::int32_t>::min(), {2, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " by " << c.offset);
    RuntimeHarness runtime(document_with_tasks());
    ASSERT_TRUE(runtime.run(protocol::MoveTask{c.id, c.offset}));
    std::vector<std::uint64_t> order;
    for (const corvane::Task& task : runtime.document().tasks) {
      order.push_back(task.id);
    }
    EXPECT_EQ(order, c.order);
    // Every case, moved or not, ends with the saved status.
    EXPECT_EQ(runtime.view().saveStatus, "저장됨");
  }
}

TEST(DocumentsTest, MoveTaskRefusesAnUnknownIdAndAnEmptyList) {
  RuntimeHarness runtime(document_with_tasks());
  EXPECT_EQ(error_of(runtime.run(protocol::MoveTask{9, 1})), std::string(kNoTaskMessage));
  RuntimeHarness empty(sample_document());
  // With no tasks the lookup fails before any index is computed.
  EXPECT_EQ(error_of(empty.run(protocol::MoveTask{1, 1})), std::string(kNoTaskMessage));
}

TEST(DocumentsTest, DeleteTaskIsRefusedWhileItsEditorHoldsUnsavedText) {
  corvane::Document document = document_with_tasks();
  // Task 3 now has id 7, so the draft key "task:7" matches it.
  document.tasks[2].id = 7;
  RuntimeHarness runtime(document);
  ASSERT_TRUE(runtime.run(protocol::Draft{"task:7", true}));
  EXPECT_EQ(error_of(runtime.run(protocol::DeleteTask{7})), std::string(kTaskBeingEditedMessage));
  EXPECT_EQ(runtime.document().tasks.size(), 3u);

  // A task without a marked draft is deleted, and an unknown id is accepted with nothing removed.
  ASSERT_TRUE(runtime.run(protocol::DeleteTask{2}));
  EXPECT_EQ(runtime.document().tasks.size(), 2u);
  ASSERT_TRUE(runtime.run(protocol::DeleteTask{12345}));
  EXPECT_EQ(runtime.document().tasks.size(), 2u);
  EXPECT_EQ(runtime.view().saveStatus, "저장됨");
}

// --- notes ---

TEST(DocumentsTest, SaveNoteRefusesInOrderAndChangesNothing) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> id;
    std::size_t bodyCharacters;
    std::size_t titleCharacters;
    std::vector<std::uint8_t> tags;
    std::uint64_t revision;
    std::size_t notes;
    std::string expected;
  };
  // Rows pin the order: body before title, each tag before the lookup (0 among {1, 0}, and 6),
  // then the unknown id, then revision 2 against the stored 1, and for a new note the 5,000 limit.
  const Case cases[] = {
      {"body first", std::nullopt, 32'001, 32'001, {0}, 0, 5000, kTooLong},
      {"title", std::nullopt, 10, 32'001, {0}, 0, 5000, kTooLong},
      {"tag 0", 1, 10, 10, {1, 0}, 1, 1, kSlotRange},
      {"tag 6 before the lookup", 99, 10, 10, {6}, 1, 1, kSlotRange},
      {"unknown note", 99, 10, 10, {1}, 1, 1, std::string(kNoNoteMessage)},
      {"changed elsewhere", 1, 10, 10, {1}, 2, 1, std::string(kNoteConflictMessage)},
      {"note limit", std::nullopt, 10, 10, {}, 0, 5000, std::string(kNotesFullMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::Document document = sample_document();
    document.notes = notes_of(c.notes);
    RuntimeHarness runtime(document);
    // Fields go labels, id, title, body, tags, revision.
    JobReply reply = runtime.run(protocol::SaveNote{{"라벨"},
                                                    c.id,
                                                    repeat("가", c.titleCharacters),
                                                    repeat("나", c.bodyCharacters),
                                                    c.tags,
                                                    c.revision});
    EXPECT_EQ(error_of(reply), c.expected);
    EXPECT_EQ(runtime.document(), document);
  }
}

TEST(DocumentsTest, SaveNoteCreatesAtRevisionOneThenGuardsEachUpdateByRevision) {
  RuntimeHarness runtime(sample_document());
  ASSERT_TRUE(runtime.run(
      protocol::SaveNote{{"b", "a", "b"}, std::nullopt, "제목", "본문", {3, 1, 3}, 42}));
  ASSERT_EQ(runtime.document().notes.size(), 1u);
  corvane::Note note = runtime.document().notes[0];
  EXPECT_EQ(note.id, 50u);
  EXPECT_EQ(note.revision, 1u);
  EXPECT_EQ(note.tags, (std::vector<std::uint8_t>{1, 3}));
  EXPECT_EQ(note.labels, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(runtime.document().nextId, 51u);

  // Updating with the stored revision 1 replaces every field, clears the labels with an empty list
  // and raises the revision to 2 without taking an id.
  ASSERT_TRUE(runtime.run(protocol::SaveNote{{}, 50, "새 제목", "새 본문", {5}, 1}));
  note = runtime.document().notes[0];
  EXPECT_EQ(note.revision, 2u);
  EXPECT_EQ(note.title, "새 제목");
  EXPECT_EQ(note.body, "새 본문");
  EXPECT_EQ(note.tags, std::vector<std::uint8_t>{5});
  EXPECT_TRUE(note.labels.empty());
  EXPECT_EQ(runtime.document().nextId, 51u);

  // Revision 1 is now stale.
  EXPECT_EQ(error_of(runtime.run(protocol::SaveNote{{}, 50, "", "", {}, 1})),
            std::string(kNoteConflictMessage));
  EXPECT_EQ(runtime.saved_document(), runtime.document());
}

TEST(DocumentsTest, AnExistingNoteCanBeSavedWhenTheNoteListIsFull) {
  corvane::Document document = sample_document();
  // notes_of gives ids 1 to 5,000 at revision 1, so id 5,000 at revision 1 is a valid update
  // despite the full list.
  document.notes = notes_of(5000);
  RuntimeHarness runtime(document);
  ASSERT_TRUE(runtime.run(protocol::SaveNote{{}, 5000, "끝", "", {}, 1}));
  EXPECT_EQ(runtime.document().notes.back().revision, 2u);
}

TEST(DocumentsTest, DeleteNoteIsRefusedWhileItsEditorHoldsUnsavedText) {
  corvane::Document document = sample_document();
  document.notes = notes_of(3);
  RuntimeHarness runtime(document);
  // The dirty key of note 2 blocks its deletion.
  ASSERT_TRUE(runtime.run(protocol::Draft{"note:2", true}));
  EXPECT_EQ(error_of(runtime.run(protocol::DeleteNote{2})), std::string(kNoteBeingEditedMessage));
  // The task editor's key does not guard the note of the same id.
  ASSERT_TRUE(runtime.run(protocol::Draft{"task:3", true}));
  ASSERT_TRUE(runtime.run(protocol::DeleteNote{3}));
  ASSERT_EQ(runtime.document().notes.size(), 2u);
  // Note 3 is gone and note 2 is now the second entry.
  EXPECT_EQ(runtime.document().notes[1].id, 2u);
}

}  // namespace
}  // namespace sayloom::runtime
