/*
 * Tests the runtime's handling of finished transcriptions and other worker events, and then the
 * transcription worker loop itself. Most result tests use `RecordingRuntime` in a fixed order:
 * build a document, record and stop to get a `TranscribeJob`, optionally change the runtime
 * "meanwhile", take a snapshot, then `answer` the job with a text or an error. Each test then
 * checks the document, the view, the saved copy and the published state events. The worker tests
 * drive `run_transcription_worker` on the test's thread with a scripted wait function and fake
 * transcribers, so the 900-second idle timeout is only a returned `kTimeout`.
 */
#include "runtime/transcription.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvane/messages.h"
#include "corvane/validation.h"
#include "runtime/documents.h"
#include "runtime/publish.h"
#include "runtime/recording.h"
#include "runtime/recording_test_support.h"

namespace sayloom::runtime {
namespace {

using namespace std::chrono_literals;
using testing::RecordingRuntime;

// Correction is always empty here; tests that expect one set `.correction` on the result
// afterwards.
corvane::Transcript transcript(std::string raw, std::string edited, std::uint64_t revision) {
  return corvane::Transcript{.raw = std::move(raw),
                             .correction = std::nullopt,
                             .edited = std::move(edited),
                             .revision = revision};
}

// Every optional part is empty. The full-list test repeats this one task to fill the list, so
// duplicate ids do not matter there.
corvane::Task task(std::uint64_t id, std::string title = "") {
  return corvane::Task{
      .id = id, .title = std::move(title), .transcript = {}, .slot = {}, .bindingRevision = {}};
}

// The title is fixed, so notes differ only in id, body and revision. The tests place note 9 at
// index 1, which is why they reach it as `notes[1]`.
corvane::Note note(std::uint64_t id, std::string body, std::uint64_t revision) {
  return corvane::Note{.labels = {},
                       .id = id,
                       .title = "메모",
                       .body = std::move(body),
                       .tags = {},
                       .revision = revision};
}

// What a one-second recording's capture yields.
testing::FakeCaptureScript one_second() {
  // A single chunk of 16000 equal samples, which the comment above counts as one second.
  testing::FakeCaptureScript script;
  script.chunks = {std::vector<float>(16000, 0.2F)};
  return script;
}

// --- Where a transcription goes ---

TEST(TranscriptionResultTest, ATranscriptionIsFiledByTheRulesOfItsRecording) {
  // `currentAfter` is compared through `value_or(before.current)`, so leaving it unset asserts the
  // current text did not change. `tasksAdded` holds a title and transcript pair for each task
  // expected at the end of the list.
  struct Case {
    const char* name;
    corvane::Transcript current;
    bool prepared = false;
    bool correction = false;
    // Runs while the transcription runs.
    std::function<void(RecordingRuntime&)> meanwhile = [](RecordingRuntime&) {};
    std::optional<corvane::Transcript> currentAfter = std::nullopt;  // nullopt: unchanged
    std::vector<std::pair<std::string, corvane::Transcript>> tasksAdded = {};
    std::string message = "";
  };
  const std::string text = "지피티에게 물어봐";
  const corvane::Transcript fresh = transcript(text, text, 1);
  corvane::Transcript corrected = transcript(text, "GPT에게 물어봐", 1);
  corrected.correction = "GPT에게 물어봐";
  // The first four cases apply the text to the current transcript, and its revision goes from 3 to
  // 4. The third case first keeps the previous current text as a task titled "이전 받아쓰기". The last
  // four file the text as a new untitled task instead: a prepared recording always does, and a
  // plain dictation does once the current text was saved or is being edited meanwhile.
  const Case cases[] = {
      {.name = "onto an empty current text",
       .current = transcript("", "", 3),
       .currentAfter = transcript(text, text, 4),
       .message = std::string(kAppliedMessage)},
      {.name = "onto an empty edited text whose raw text is left",
       .current = transcript("이전 원문", "", 3),
       .currentAfter = transcript(text, text, 4),
       .message = std::string(kAppliedMessage)},
      {.name = "onto a current text, which is kept as a task first",
       .current = transcript("이전", "이전 편집", 3),
       .currentAfter = transcript(text, text, 4),
       .tasksAdded = {{"이전 받아쓰기", transcript("이전", "이전 편집", 3)}},
       .message = std::string(kAppliedMessage)},
      {.name = "with correction on",
       .current = transcript("", "", 0),
       .correction = true,
       .currentAfter =
           [] {
             // Starting from revision 0 the applied transcript has revision 1, one more than
             // before.
             corvane::Transcript t = transcript("지피티에게 물어봐", "GPT에게 물어봐", 1);
             t.correction = "GPT에게 물어봐";
             return t;
           }(),
       .message = std::string(kAppliedMessage)},
      {.name = "a next-task recording",
       .current = transcript("지금", "지금", 3),
       .prepared = true,
       .tasksAdded = {{"", fresh}},
       .message = std::string(kFiledAsTaskMessage)},
      {.name = "a next-task recording with correction on",
       .current = transcript("", "", 0),
       .prepared = true,
       .correction = true,
       .tasksAdded = {{"", corrected}},
       .message = std::string(kFiledAsTaskMessage)},
      {.name = "the current text was edited and saved meanwhile",
       .current = transcript("지금", "지금", 3),
       .meanwhile = [](RecordingRuntime& r) { r.runtime.document().current.revision = 4; },
       .tasksAdded = {{"", fresh}},
       .message = std::string(kFiledAsTaskMessage)},
      {.name = "the current editor holds unsaved text",
       .current = transcript("지금", "지금", 3),
       .meanwhile =
           [](RecordingRuntime& r) {
             // Only the "current" entry concerns this recording; "task:2" is listed beside it to
             // show that other dirty drafts may be present.
             r.runtime.view().dirtyDrafts = {"task:2", "current"};
           },
       .tasksAdded = {{"", fresh}},
       .message = std::string(kFiledAsTaskMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::Document document = testing::RuntimeHarness::default_test_document();
    document.current = c.current;
    document.settings.correction = c.correction;
    document.settings.rules = {{"지피티", "GPT"}};
    RecordingRuntime recorder(document);
    TranscribeJob job = recorder.record_and_stop(c.prepared);
    c.meanwhile(recorder);
    // The snapshot is taken after `meanwhile`, so the expectations below already include its
    // edits.
    corvane::Document before = recorder.runtime.document();

    recorder.answer(job, text, 2345);

    const corvane::Document& after = recorder.runtime.document();
    EXPECT_EQ(after.current, c.currentAfter.value_or(before.current));
    ASSERT_EQ(after.tasks.size(), before.tasks.size() + c.tasksAdded.size());
    // New tasks take consecutive ids starting at the old `nextId`. After the loop `id` is one past
    // the last task added, which is what `nextId` must equal.
    std::uint64_t id = before.nextId;
    for (std::size_t i = 0; i < c.tasksAdded.size(); ++i) {
      const corvane::Task& added = after.tasks[before.tasks.size() + i];
      EXPECT_EQ(added.id, id++);
      EXPECT_EQ(added.title, c.tasksAdded[i].first);
      EXPECT_EQ(added.transcript, c.tasksAdded[i].second);
      // Filed tasks are never bound to a slot or revision.
      EXPECT_FALSE(added.slot);
      EXPECT_FALSE(added.bindingRevision);
    }
    EXPECT_EQ(after.nextId, id);
    EXPECT_EQ(recorder.runtime.view().message, c.message);
    EXPECT_EQ(recorder.runtime.view().activity, kActivityIdle);
    // The elapsed time is the 2345 ms passed to `answer`, not a measured value.
    EXPECT_EQ(recorder.runtime.view().elapsedMs, 2345u);
    EXPECT_EQ(recorder.runtime.view().stt.color, "green");
    EXPECT_EQ(recorder.runtime.view().stt.reason, kTranscribedReason);
    EXPECT_EQ(recorder.runtime.view().stt.scope, "로컬 Whisper · CPU");
    // A handled result ends the recording session.
    EXPECT_FALSE(recorder.runtime.state().session);
    // Saved, and the last publication shows it.
    ASSERT_TRUE(recorder.runtime.saved_document());
    EXPECT_EQ(*recorder.runtime.saved_document(), after);
    EXPECT_EQ(recorder.runtime.state_events().back().saveStatus, "저장됨");
  }
}

TEST(TranscriptionResultTest, ANoteRecordingAppendsToItsNoteWhileTheNoteStillTakesIt) {
  struct Case {
    const char* name;
    std::string body;
    std::function<void(RecordingRuntime&)> meanwhile = [](RecordingRuntime&) {};
    // Even when the text is appended to the note, a task with the raw text is still added, titled
    // `kNoteRawTitle`.
    std::optional<std::string> bodyAfter;  // nullopt: the text became a next task instead
  };
  const std::string text = "추가할 내용";
  // Byte limit example with the 16-byte text: a body of 31983 bytes, plus the newline and the
  // text, gives exactly 32000 bytes and is appended. A body of 31984 gives 32001 bytes and is
  // filed as a task instead. An empty body takes the text with no newline.
  const Case cases[] = {
      {"a note with a body", "첫 줄", [](RecordingRuntime&) {}, "첫 줄\n추가할 내용"},
      {"an empty note", "", [](RecordingRuntime&) {}, "추가할 내용"},
      {"a note saved meanwhile", "첫 줄",
       [](RecordingRuntime& r) { ++r.runtime.document().notes[1].revision; }, std::nullopt},
      {"a note with unsaved text", "첫 줄",
       [](RecordingRuntime& r) { r.runtime.view().dirtyDrafts = {"note:9"}; }, std::nullopt},
      {"a note that would reach 32,000 bytes", std::string(32'000 - 16, 'a'),
       [](RecordingRuntime&) {}, std::nullopt},
      {"a note just under 32,000 bytes", std::string(32'000 - 17, 'a'), [](RecordingRuntime&) {},
       std::string(32'000 - 17, 'a') + "\n추가할 내용"},
  };
  // Guards the byte arithmetic above. Each Hangul syllable is three bytes in UTF-8, so five
  // syllables and one space make 16.
  ASSERT_EQ(text.size(), 16u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::Document document = testing::RuntimeHarness::default_test_document();
    document.notes = {note(8, "다른 메모", 1), note(9, c.body, 2)};
    document.current = transcript("지금", "지금", 5);
    RecordingRuntime recorder(document);
    recorder.runtime.fakes.microphones->push_open(one_second());
    ASSERT_TRUE(recorder.runtime.run(protocol::RecordNote{.id = 9}));
    ASSERT_TRUE(recorder.runtime.run(protocol::Stop{}));
    TranscribeJob job = recorder.take_job();
    c.meanwhile(recorder);
    const corvane::Document before = recorder.runtime.document();

    recorder.answer(job, text);

    const corvane::Document& after = recorder.runtime.document();
    EXPECT_EQ(after.current, before.current);
    EXPECT_EQ(after.notes[0], before.notes[0]);
    ASSERT_EQ(after.tasks.size(), before.tasks.size() + 1);
    const corvane::Task& added = after.tasks.back();
    // Whichever path is taken, the added task holds the plain text at revision 1.
    EXPECT_EQ(added.transcript, transcript(text, text, 1));
    if (c.bodyAfter) {
      EXPECT_EQ(after.notes[1].body, *c.bodyAfter);
      // An append counts as one edit of the note.
      EXPECT_EQ(after.notes[1].revision, before.notes[1].revision + 1);
      EXPECT_EQ(added.title, kNoteRawTitle);
      EXPECT_EQ(recorder.runtime.view().message, kAppendedToNoteMessage);
    } else {
      EXPECT_EQ(after.notes[1], before.notes[1]);
      EXPECT_EQ(added.title, "");
      EXPECT_EQ(recorder.runtime.view().message, kFiledAsTaskMessage);
    }
    EXPECT_EQ(recorder.runtime.view().stt.color, "green");
    ASSERT_TRUE(recorder.runtime.saved_document());
    EXPECT_EQ(*recorder.runtime.saved_document(), after);
  }
}

// --- Results that change nothing ---

TEST(TranscriptionResultTest, AFailedOrCancelledTranscriptionChangesNothingAndIsNotSaved) {
  struct Case {
    const char* name;
    bool cancel;
    std::expected<std::string, std::string> result;
    std::string message;
  };
  // A cancel overrides the outcome: both the late success and the cancelled-job error end with
  // `kCancelledResultMessage`.
  const Case cases[] = {
      {"failed", false, std::unexpected(std::string("전사 응답 수신 실패")), "전사 응답 수신 실패"},
      {"cancelled", true, "늦게 도착한 글", std::string(kCancelledResultMessage)},
      {"cancelled and failed", true, std::unexpected(std::string(kCancelledJobMessage)),
       std::string(kCancelledResultMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::Document document = testing::RuntimeHarness::default_test_document();
    document.settings.model = "groq";
    document.settings.cloud.groqEnabled = true;
    document.current = transcript("지금", "지금", 2);
    RecordingRuntime recorder(document);
    recorder.store_key("groq", "gsk_key");
    TranscribeJob job = recorder.record_and_stop();
    // The flag is set and `Cancel` is run before the answer arrives, so the runtime is already in
    // `kActivityCancelling` when the result lands.
    if (c.cancel) {
      recorder.runtime.bridge.cancelFlag->store(true);
      ASSERT_TRUE(recorder.runtime.run(protocol::Cancel{}));
      EXPECT_EQ(recorder.runtime.view().activity, kActivityCancelling);
    }
    const corvane::Document before = recorder.runtime.document();
    // Remembered so the test can show a cancel does not change the widget status.
    const std::string widget_status = recorder.runtime.view().widgetStatus;

    recorder.answer(job, c.result, 77);

    // Neither a failure nor a cancel touches the document or writes a save.
    EXPECT_EQ(recorder.runtime.document(), before);
    EXPECT_FALSE(recorder.runtime.saved_document());
    EXPECT_FALSE(recorder.runtime.state().session);
    EXPECT_EQ(recorder.runtime.view().activity, kActivityIdle);
    EXPECT_EQ(recorder.runtime.view().elapsedMs, 77u);
    EXPECT_EQ(recorder.runtime.view().message, c.message);
    EXPECT_EQ(recorder.runtime.state_events().back().message, c.message);
    if (c.cancel) {
      EXPECT_EQ(recorder.runtime.view().widgetStatus, widget_status);
      // A cancel turns the status yellow without a reason check. A failure turns it red, uses the
      // error as reason, and names the Groq provider scope.
      EXPECT_EQ(recorder.runtime.view().stt.color, "yellow");
    } else {
      EXPECT_EQ(recorder.runtime.view().widgetStatus, kFailedWidgetStatus);
      EXPECT_EQ(recorder.runtime.view().stt.color, "red");
      EXPECT_EQ(recorder.runtime.view().stt.reason, c.message);
      EXPECT_EQ(recorder.runtime.view().stt.scope, "Groq · 외부 전송");
    }
  }
}

TEST(TranscriptionResultTest, AResultOfAnotherJobOrWithoutASessionIsDroppedUnpublished) {
  RecordingRuntime recorder;
  // With no recording session any event is dropped and nothing is published.
  recorder.answer(TranscribedEvent{.result = "누구의 것도 아닌 글", .jobId = 1, .elapsedMs = 5});
  EXPECT_TRUE(recorder.runtime.state_events().empty());

  TranscribeJob job = recorder.record_and_stop();
  const std::size_t published = recorder.runtime.state_events().size();
  recorder.answer(
      TranscribedEvent{.result = "다른 작업의 글", .jobId = job.jobId + 1, .elapsedMs = 5});
  EXPECT_EQ(recorder.runtime.state_events().size(), published);
  ASSERT_TRUE(recorder.runtime.state().session);
  EXPECT_EQ(recorder.runtime.state().session->recordingId, job.jobId);
  EXPECT_EQ(recorder.runtime.document().current.edited, "");

  recorder.answer(job, "내 글");
  EXPECT_EQ(recorder.runtime.document().current.edited, "내 글");
}

// An over-long text cannot be kept: a refusal of the transcript guard is reported as a failed
// transcription instead of a success with the text silently gone.
TEST(TranscriptionResultTest, ATextTheDocumentCannotHoldIsAFailedTranscription) {
  // One character over `kMaxTextCharacters`.
  const std::string too_long(corvane::kMaxTextCharacters + 1, 'a');
  struct Case {
    const char* name;
    bool prepared;
    bool note;
  };
  const Case cases[] = {
      {"dictation", false, false}, {"next task", true, false}, {"note", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::Document document = testing::RuntimeHarness::default_test_document();
    document.current = transcript("지금", "지금", 2);
    document.notes = {note(9, "", 1)};
    RecordingRuntime recorder(document);
    recorder.runtime.fakes.microphones->push_open(one_second());
    ASSERT_TRUE(c.note ? recorder.runtime.run(protocol::RecordNote{.id = 9})
                       : recorder.runtime.run(protocol::Record{.prepared = c.prepared}));
    ASSERT_TRUE(recorder.runtime.run(protocol::Stop{}));
    TranscribeJob job = recorder.take_job();
    const corvane::Document before = recorder.runtime.document();

    recorder.answer(job, too_long);

    // The refusal leaves the document as it was and unsaved, and it is reported like any failed
    // transcription.
    EXPECT_EQ(recorder.runtime.document(), before);
    EXPECT_FALSE(recorder.runtime.saved_document());
    EXPECT_EQ(recorder.runtime.view().stt.color, "red");
    EXPECT_EQ(recorder.runtime.view().stt.reason, corvane::kTextLengthMessage);
    EXPECT_EQ(recorder.runtime.view().message, corvane::kTextLengthMessage);
    EXPECT_EQ(recorder.runtime.view().widgetStatus, kFailedWidgetStatus);
    EXPECT_EQ(recorder.runtime.view().activity, kActivityIdle);
  }
}

// A recording starts only with room for its task, but tasks saved while it is transcribed can
// fill the list; the result is then reported, never appended past the limit.
TEST(TranscriptionResultTest, AFullTaskListIsReportedInsteadOfAppendedTo) {
  struct Case {
    const char* name;
    bool prepared;
    bool note;
    corvane::Transcript current;
  };
  // Every case would add a task. Dictation onto a non-empty current text first keeps the old text
  // as a task, and a note recording adds its raw task.
  const Case cases[] = {
      {"dictation onto a current text", false, false, transcript("지금", "지금", 2)},
      {"next task", true, false, transcript("", "", 0)},
      {"note", true, true, transcript("", "", 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::Document document = testing::RuntimeHarness::default_test_document();
    document.current = c.current;
    document.notes = {note(9, "본문", 1)};
    RecordingRuntime recorder(document);
    recorder.runtime.fakes.microphones->push_open(one_second());
    ASSERT_TRUE(c.note ? recorder.runtime.run(protocol::RecordNote{.id = 9})
                       : recorder.runtime.run(protocol::Record{.prepared = c.prepared}));
    ASSERT_TRUE(recorder.runtime.run(protocol::Stop{}));
    TranscribeJob job = recorder.take_job();
    // The list is filled to `kMaxTasks` after the recording started, standing in for tasks saved
    // during transcription.
    recorder.runtime.document().tasks.assign(corvane::kMaxTasks, task(1));
    const corvane::Document before = recorder.runtime.document();

    recorder.answer(job, "새 글");

    EXPECT_EQ(recorder.runtime.document(), before);
    EXPECT_FALSE(recorder.runtime.saved_document());
    EXPECT_EQ(recorder.runtime.view().message, kTasksFullMessage);
    EXPECT_EQ(recorder.runtime.view().stt.color, "red");
    EXPECT_EQ(recorder.runtime.view().stt.reason, kTasksFullMessage);
  }
}

TEST(TranscriptionResultTest, AResultThatCannotBeSavedStaysInTheViewWithTheSaveMessage) {
  RecordingRuntime recorder;
  TranscribeJob job = recorder.record_and_stop();
  // Saving is blocked only after the job exists, so just the result's save fails.
  recorder.runtime.state().store.blocked = true;

  recorder.answer(job, "저장 못 한 글");

  // The text is still applied in memory; only the save status and messages report the failure.
  EXPECT_EQ(recorder.runtime.document().current.edited, "저장 못 한 글");
  EXPECT_EQ(recorder.runtime.view().message, store::kSaveBlockedMessage);
  EXPECT_EQ(recorder.runtime.view().saveStatus, store::kSaveBlockedMessage);
  EXPECT_EQ(recorder.runtime.view().widgetStatus, kSaveFailedWidgetStatus);
  EXPECT_EQ(recorder.runtime.state_events().back().message, store::kSaveBlockedMessage);
}

TEST(TranscriptionResultTest, HandOverWithoutASessionIsRefused) {
  RecordingRuntime recorder;
  // Without a session the samples are refused with `kNoSessionMessage`, and no job reaches the
  // queue.
  auto refused = submit_transcription(recorder.runtime.state(), std::vector<float>(10, 0.1F));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNoSessionMessage);
  EXPECT_FALSE(recorder.runtime.jobs.try_receive());
}

// --- Model and download events ---

TEST(TranscriptionResultTest, ModelAndDownloadEventsUpdateTheView) {
  RecordingRuntime recorder;  // "small" is installed
  // Marks a download as in progress, which the finish event must clear.
  recorder.runtime.state().activeDownload = std::make_shared<std::atomic<bool>>(false);
  recorder.runtime.view().downloadModel = "large-v3-turbo";

  recorder.answer(DownloadProgressEvent{.bytes = 4096});
  EXPECT_EQ(recorder.runtime.view().downloadBytes, 4096u);
  // Each progress event is published once.
  EXPECT_EQ(recorder.runtime.state_events().size(), 1u);

  recorder.answer(DownloadFinishedEvent{.result = {}});
  EXPECT_FALSE(recorder.runtime.state().activeDownload);
  EXPECT_FALSE(recorder.runtime.view().downloadModel);
  // The byte count survives the finish event.
  EXPECT_EQ(recorder.runtime.view().downloadBytes, 4096u);
  EXPECT_EQ(recorder.runtime.view().message, kDownloadDoneMessage);
  ASSERT_EQ(recorder.runtime.view().models.size(), 2u);
  EXPECT_EQ(recorder.runtime.view().models[0].id, "small");
  EXPECT_TRUE(recorder.runtime.view().models[0].installed);
  // A successful finish alone does not list the model as installed.
  EXPECT_EQ(recorder.runtime.view().models[1].id, "large-v3-turbo");
  EXPECT_FALSE(recorder.runtime.view().models[1].installed);

  // A failed finish shows its error text as the message.
  recorder.answer(DownloadFinishedEvent{
      .result = std::unexpected(std::string("모델 다운로드를 취소했습니다."))});
  EXPECT_EQ(recorder.runtime.view().message, "모델 다운로드를 취소했습니다.");

  // Deleting the selected model makes its status gray, even when the deletion failed.
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted);
    recorder.runtime.view().modelOperation = "small";
    // Starts green so that the switch to gray is observable.
    recorder.runtime.view().stt = make_status(recorder.runtime.state(), "green", "확인", "로컬");
    if (deleted) {
      std::filesystem::remove(models::model_file_path(recorder.runtime.state().modelsDir, "small"));
    }
    const std::string failure = "모델 파일 삭제 실패. 사용 중인 프로그램과 파일 권한을 확인하세요.";
    recorder.answer(ModelDeletedEvent{.result = deleted ? std::expected<void, std::string>()
                                                        : std::unexpected(failure)});
    EXPECT_FALSE(recorder.runtime.view().modelOperation);
    EXPECT_EQ(recorder.runtime.view().message,
              deleted ? std::string(kModelDeletedMessage) : failure);
    EXPECT_EQ(recorder.runtime.view().stt.color, "gray");
    EXPECT_EQ(recorder.runtime.view().stt.reason, kDeletedModelReason);
    EXPECT_EQ(recorder.runtime.view().stt.scope, kDeletedModelScope);
    EXPECT_FALSE(recorder.runtime.view().models[0].installed);
  }

  // Another model's deletion leaves the status alone.
  recorder.runtime.view().modelOperation = "large-v3-turbo";
  recorder.runtime.view().stt = make_status(recorder.runtime.state(), "green", "확인", "로컬");
  recorder.answer(ModelDeletedEvent{.result = {}});
  EXPECT_EQ(recorder.runtime.view().stt.color, "green");
}

TEST(TranscriptionResultTest, EventsAreAppliedInTheOrderTheyArrived) {
  RecordingRuntime recorder;
  for (const std::uint64_t bytes : {100u, 200u, 300u}) {
    // Events are queued straight onto the results channel. One `apply_worker_events` call drains
    // all three in order, so the last value wins and each event is published.
    ASSERT_TRUE(recorder.runtime.results.try_send(DownloadProgressEvent{.bytes = bytes}));
  }
  apply_worker_events(recorder.runtime.state());
  EXPECT_EQ(recorder.runtime.view().downloadBytes, 300u);
  EXPECT_EQ(recorder.runtime.state_events().size(), 3u);
}

// --- The transcription worker ---

// A job source that hands out scripted answers and notes every wait it was asked for.
struct ScriptedJobs {
  std::expected<TranscriptionJob, ReceiveError> operator()(std::chrono::nanoseconds timeout) {
    waits.push_back(timeout);
    if (script.empty()) {
      return std::unexpected(ReceiveError::kClosed);
    }
    auto next = std::move(script.front());
    script.pop_front();
    return next;
  }
  std::deque<std::expected<TranscriptionJob, ReceiveError>> script;
  std::vector<std::chrono::nanoseconds> waits;
};

// Uses the "small" model with a short constant buffer; the fake transcriber supplies the text.
TranscribeJob local_job(std::uint64_t id) {
  corvane::Settings settings;
  settings.model = "small";
  return TranscribeJob{.settings = settings,
                       .samples = std::vector<float>(1600, 0.1F),
                       .cancelFlag = std::make_shared<std::atomic<bool>>(false),
                       .jobId = id};
}

TEST(TranscriptionWorkerTest, TheModelIsReleasedAfterNineHundredSecondsWithoutAJob) {
  testing::FakeServices fakes;
  ScriptedJobs jobs;
  // Traced waits: wait 1 hands out job 1, wait 2 returns `kTimeout`, wait 3 hands out job 2, and
  // wait 4 finds the script empty and returns `kClosed`.
  jobs.script.push_back(local_job(1));
  jobs.script.push_back(std::unexpected(ReceiveError::kTimeout));
  jobs.script.push_back(local_job(2));
  fakes.transcriber->push({.result = "첫째"});
  fakes.transcriber->push({.result = "둘째"});
  auto [sender, receiver] = make_channel<WorkerEvent>(kResultChannelCapacity);
  std::vector<int> releases_at_wait;
  const JobWait wait = [&](std::chrono::nanoseconds timeout) {
    // The release count is read before each wait is answered. The release caused by the timeout at
    // wait 2 therefore first shows up at wait 3.
    releases_at_wait.push_back(fakes.transcriber->releases());
    return jobs(timeout);
  };

  // The models path is only passed along to the fake transcriber.
  run_transcription_worker(wait, sender, "/models", *fakes.transcriber, *fakes.clock,
                           kModelIdleRelease);

  // Every wait, before each job and after each, is 900 s from its own start.
  ASSERT_EQ(jobs.waits.size(), 4u);
  for (const auto timeout : jobs.waits) {
    EXPECT_EQ(timeout, std::chrono::seconds(900));
  }
  // Nothing was released while jobs came; the idle wait released it, and the end again.
  EXPECT_EQ(releases_at_wait, (std::vector<int>{0, 0, 1, 1}));
  // One release comes from the idle timeout and one from the worker ending.
  EXPECT_EQ(fakes.transcriber->releases(), 2);
  EXPECT_EQ(std::get<TranscribedEvent>(*receiver.try_receive()).jobId, 1u);
  EXPECT_EQ(std::get<TranscribedEvent>(*receiver.try_receive()).jobId, 2u);
  // A timeout produces no event; exactly two results are sent.
  EXPECT_FALSE(receiver.try_receive());
}

TEST(TranscriptionWorkerTest, ElapsedTimeIsMeasuredOnTheInjectedClock) {
  testing::FakeServices fakes;
  ScriptedJobs jobs;
  jobs.script.push_back(local_job(5));
  auto [sender, receiver] = make_channel<WorkerEvent>(kResultChannelCapacity);
  // The engine takes 1.2345 s on the injected clock.
  struct SlowEngine final : Transcriber {
    // Holds the fake clock so that transcribing moves time forward on the clock the worker reads.
    explicit SlowEngine(testing::FakeClock& clock) : clock(clock) {}
    std::expected<std::string, std::string> transcribe_local(const std::filesystem::path&,
                                                             std::string_view,
                                                             std::span<const float>) override {
      // 1234500 µs is 1234.5 ms. The expected 1234 shows the half millisecond is dropped, not
      // rounded up.
      clock.advance(1234500us);
      return "글";
    }
    // The cloud path, deletion and release are not reached by a local job, so these return trivial
    // values.
    std::expected<std::string, std::string> transcribe_cloud(const corvane::Settings&,
                                                             std::span<const float>,
                                                             const std::atomic<bool>&) override {
      return "";
    }
    std::expected<void, std::string> delete_model_file(const std::filesystem::path&,
                                                       std::string_view) override {
      return {};
    }
    void release_model() override {}
    testing::FakeClock& clock;
  } engine(*fakes.clock);

  // `std::ref` makes the wait call this `jobs` object instead of a copy, so its script is the one
  // used.
  run_transcription_worker(std::ref(jobs), sender, "/models", engine, *fakes.clock,
                           kModelIdleRelease);

  auto event = std::get<TranscribedEvent>(*receiver.try_receive());
  EXPECT_EQ(event.elapsedMs, 1234u);
  EXPECT_EQ(*event.result, "글");
}

}  // namespace
}  // namespace sayloom::runtime
