/*
 * Runs the recording requests against RecordingRuntime, whose fakes supply microphones, the
 * microphone test, the key store, the clock and the shell windows. Each test builds a document,
 * scripts a capture with FakeCaptureScript, runs protocol requests, then checks the reply, the
 * published view, the session in RuntimeState and any TranscribeJob sent to the worker. Refusal
 * tests also check what a refusal leaves behind: the cancel flag, nextId and any open capture. The
 * stop and tick tests follow samples from the capture into the job, and the recovery tests follow
 * samples kept after a broken capture through transcribePartial or cancel.
 */
#include "runtime/recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "corvane/messages.h"
#include "runtime/publish.h"
#include "runtime/recording_test_support.h"
#include "runtime/tick.h"

namespace sayloom::runtime {
namespace {

using namespace std::chrono_literals;
using testing::FakeCaptureScript;
using testing::RecordingRuntime;

// Only the id is set; the refusal tests fill the task list with copies, so only the number of
// tasks matters.
corvane::Task task(std::uint64_t id) {
  return corvane::Task{.id = id, .title = "", .transcript = {}, .slot = {}, .bindingRevision = {}};
}

// Builds the JSON fragment "activity":"<activity>" and searches every published state event for
// it, so this tells whether the activity was ever published, not whether it is the latest.
bool published_activity(const RecordingRuntime& recorder, std::string_view activity) {
  const std::string needle = "\"activity\":\"" + std::string(activity) + "\"";
  for (const auto& event : recorder.runtime.state_events()) {
    if (event.payload.find(needle) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Each case makes exactly one check fail and expects that check's message. The first case makes
// two checks fail at once, to show that busy is reported before a full task list.
TEST(RecordingTest, RecordRefusesInTheOrderOfItsChecks) {
  struct Case {
    const char* name;
    std::function<void(RecordingRuntime&)> prepare;
    std::string message;
    // Whether the cancel flag, set before the request, is still set after the refusal: the checks
    // up to model deletion leave it set, while from the cloud transfer check on it has already
    // been cleared.
    bool cancelFlagAfter;
  };
  const Case cases[] = {
      {"busy wins over a full task list",
       [](RecordingRuntime& r) {
         // An emplaced session makes the runtime busy, since a session exists exactly while
         // recording or transcribing.
         r.runtime.state().session.emplace();
         // 1,999 tasks reach kMaxTasksForRecording, which on its own would also refuse; busy must
         // still win.
         r.runtime.document().tasks.assign(1999, task(1));
       },
       std::string(kBusyMessage), true},
      {"1,999 tasks", [](RecordingRuntime& r) { r.runtime.document().tasks.assign(1999, task(1)); },
       std::string(kTranscriptStorageFullMessage), true},
      {"model deletion running",
       [](RecordingRuntime& r) { r.runtime.view().modelOperation = "small"; },
       std::string(kModelDeletionRunningMessage), true},
      {"Azure upload not allowed",
       [](RecordingRuntime& r) { r.runtime.document().settings.model = "azure"; },
       std::string(corvane::kAzureDisabledMessage), false},
      {"Groq without a stored key",
       [](RecordingRuntime& r) {
         r.runtime.document().settings.model = "groq";
         // Groq is enabled but no key is stored, so only the key check can fail.
         r.runtime.document().settings.cloud.groqEnabled = true;
       },
       std::string(kNoProviderKeyMessage), false},
      {"unreadable key store",
       [](RecordingRuntime& r) {
         r.runtime.document().settings.model = "groq";
         r.runtime.document().settings.cloud.groqEnabled = true;
         r.store_key("groq", "gsk_key");
         // A key is stored but reading it fails, which must give the credential read message
         // rather than the missing-key one.
         r.secrets->lookup_error = "locked";
       },
       std::string(speech::kCredentialReadMessage), false},
      {"stored key with a line break",
       [](RecordingRuntime& r) {
         r.runtime.document().settings.model = "groq";
         r.runtime.document().settings.cloud.groqEnabled = true;
         // A stored key containing CR LF is refused as malformed instead of being used.
         r.store_key("groq", "gsk\r\nX-Injected: 1");
       },
       std::string(speech::kStoredKeyFormatMessage), false},
      {"local model not downloaded",
       [](RecordingRuntime& r) { r.runtime.document().settings.model = "large-v3-turbo"; },
       std::string(kModelNotInstalledMessage), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRuntime recorder;
    // Set beforehand, so each case shows whether its refusal cleared the flag.
    recorder.runtime.bridge.cancelFlag->store(true);
    c.prepare(recorder);
    // Taken before the request to prove that a refusal consumes no id.
    const std::uint64_t next_id = recorder.runtime.document().nextId;
    const int resets = recorder.runtime.fakes.micTest->resets();

    auto reply = recorder.runtime.run(protocol::Record{});

    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.message);
    EXPECT_EQ(recorder.runtime.view().message, c.message);
    // The microphone test is reset before any check; nothing was opened or published as
    // preparing, and no id was taken.
    EXPECT_EQ(recorder.runtime.fakes.micTest->resets(), resets + 1);
    EXPECT_TRUE(recorder.runtime.fakes.microphones->calls().empty());
    EXPECT_FALSE(published_activity(recorder, kActivityPreparing));
    EXPECT_EQ(recorder.runtime.document().nextId, next_id);
    EXPECT_FALSE(recorder.runtime.state().activeCapture);
    // Compared with cancelFlagAfter, which records whether the failing check comes before or after
    // the flag is cleared.
    EXPECT_EQ(recorder.runtime.bridge.cancelFlag->load(), c.cancelFlagAfter);
  }
}

// A cancel queued after the record raised the generation, so the record arrives carrying an older
// generation. handle_record refuses it and must not clear the flag that the cancel set.
TEST(RecordingTest, ARecordOvertakenByACancelIsRefusedAndLeavesTheFlagSet) {
  RecordingRuntime recorder;
  // The generation in force when the record was queued.
  const std::uint64_t queued_at = recorder.runtime.bridge.generation->load();
  // The cancel queued after it raised the counter and set the flag.
  recorder.runtime.bridge.generation->fetch_add(1);
  recorder.runtime.bridge.cancelFlag->store(true);

  auto reply = recorder.runtime.run(protocol::Record{}, queued_at);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kRecordOvertakenMessage);
  EXPECT_TRUE(recorder.runtime.bridge.cancelFlag->load());
  // No session was started.
  EXPECT_FALSE(recorder.runtime.state().session);
}

// 1,998 tasks are one below kMaxTasksForRecording, so a recording still starts; the refusal begins
// exactly at 1,999.
TEST(RecordingTest, WithNineteenNinetyEightTasksARecordingStarts) {
  RecordingRuntime recorder;
  recorder.runtime.document().tasks.assign(1998, task(1));
  EXPECT_TRUE(recorder.record());
}

// A failed open comes after the checks have passed, so unlike the check refusals the preparing
// activity is published; the runtime then returns to idle and consumes no id.
TEST(RecordingTest, AMicrophoneThatCannotOpenLeavesTheRuntimeIdleWithARedStatus) {
  RecordingRuntime recorder;
  const std::string failure =
      "마이크를 열지 못했습니다. 앱의 마이크 접근 권한과 다른 프로그램을 확인하세요.";
  // Queues a failed open for the next microphone request.
  recorder.runtime.fakes.microphones->push_open(std::unexpected(failure));
  const std::uint64_t next_id = recorder.runtime.document().nextId;

  auto reply = recorder.runtime.run(protocol::Record{});

  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), failure);
  EXPECT_TRUE(published_activity(recorder, kActivityPreparing));
  EXPECT_EQ(recorder.runtime.view().activity, kActivityIdle);
  EXPECT_EQ(recorder.runtime.view().microphone.color, "red");
  EXPECT_EQ(recorder.runtime.view().microphone.reason, failure);
  // kMicrophoneOpenScope marks the red status as a failure to open.
  EXPECT_EQ(recorder.runtime.view().microphone.scope, kMicrophoneOpenScope);
  EXPECT_EQ(recorder.runtime.document().nextId, next_id);
  EXPECT_FALSE(recorder.runtime.state().session);
}

TEST(RecordingTest, RecordStartsARecordingThatKeepsTheSettingsOfItsStart) {
  // Runs once as a dictation and once as a next-task recording. The same flag switches correction
  // on, so rules are copied only in the second pass.
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared);
    corvane::Document document = testing::RuntimeHarness::default_test_document();
    document.settings.microphone.gainDb = 6;
    document.settings.microphone.deviceId = "wasapi:usb";
    document.settings.correction = prepared;  // rules are copied only when correction is on
    document.settings.rules = {{"지피티", "GPT"}};
    document.current.revision = 4;
    RecordingRuntime recorder(document);
    // Set beforehand so the test can show that a started recording clears it.
    recorder.runtime.bridge.cancelFlag->store(true);
    const std::uint64_t next_id = recorder.runtime.document().nextId;
    FakeCaptureScript script;
    script.deviceName = "USB 마이크";

    auto reply = recorder.record(prepared, script);

    ASSERT_TRUE(reply) << reply.error();
    const auto& calls = recorder.runtime.fakes.microphones->calls();
    ASSERT_EQ(calls.size(), 1u);
    // The microphone is opened for kRecordingMaxSeconds, with the gain and device taken from the
    // settings at the start.
    EXPECT_EQ(calls[0].maxSeconds, 180u);
    EXPECT_EQ(calls[0].gainDb, 6);
    EXPECT_EQ(calls[0].microphone.deviceId, "wasapi:usb");
    // The flag is shared with the transcription job, and a start clears it, so the new job does
    // not begin as cancelled.
    EXPECT_FALSE(recorder.runtime.bridge.cancelFlag->load());
    EXPECT_EQ(recorder.runtime.view().activity,
              prepared ? kActivityRecordingTask : kActivityRecording);
    // Both activities contain the text of kActivityRecording, so a search for it matches either
    // kind of recording.
    EXPECT_NE(recorder.runtime.view().activity.find("녹음 중"), std::string::npos);
    EXPECT_EQ(recorder.runtime.view().microphone.color, "yellow");
    // A yellow status with the fake capture's device name as its reason.
    EXPECT_EQ(recorder.runtime.view().microphone.reason, "USB 마이크");
    EXPECT_EQ(recorder.runtime.view().microphone.scope, kMicrophoneOpenedScope);
    // The recording takes the current nextId as its recordingId and advances nextId by one.
    EXPECT_EQ(recorder.runtime.document().nextId, next_id + 1);
    // The widget window is shown whether widget mode is on or not.
    EXPECT_TRUE(recorder.runtime.shell.window("recording")->visible);

    const RecordingSession& session = *recorder.runtime.state().session;
    EXPECT_EQ(session.recordingId, next_id);
    // baseRevision is the document revision at the start, here 4.
    EXPECT_EQ(session.baseRevision, 4u);
    EXPECT_EQ(session.prepared, prepared);
    EXPECT_FALSE(session.cancelled);
    EXPECT_FALSE(session.noteTarget);
    EXPECT_FALSE(session.autoDelivery);
    // The session holds the Bridge's own shared_ptr, so a cancel that sets the flag reaches this
    // recording.
    EXPECT_EQ(session.cancelFlag, recorder.runtime.bridge.cancelFlag);
    // Holds one rule when correction was on and none otherwise.
    EXPECT_EQ(session.rulesCopy.size(), prepared ? 1u : 0u);

    // A later change of the settings does not reach this recording.
    recorder.runtime.document().settings.microphone.gainDb = -12;
    EXPECT_EQ(session.settingsCopy.microphone.gainDb, 6);
  }
}

// The azure model may record once azureEnabled is on, a region is set and a key is stored.
TEST(RecordingTest, ACloudProviderWithAStoredKeyMayRecord) {
  corvane::Document document = testing::RuntimeHarness::default_test_document();
  document.settings.model = "azure";
  document.settings.cloud.azureEnabled = true;
  document.settings.cloud.azureRegion = "koreacentral";
  RecordingRuntime recorder(document);
  recorder.store_key("azure", "0123456789abcdef");
  EXPECT_TRUE(recorder.record());
}

TEST(RecordingTest, StopHandsTheSamplesWithTheGainToTheTranscriptionWorker) {
  corvane::Document document = testing::RuntimeHarness::default_test_document();
  document.settings.microphone.gainDb = 12;
  RecordingRuntime recorder(document);
  FakeCaptureScript script;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The chunk mixes ordinary samples, samples that become too loud after gain, a NaN and a zero,
  // to show how gain is applied.
  script.chunks = {{0.1F, -0.1F, 0.5F, -0.9F, nan, 0.0F}};
  ASSERT_TRUE(recorder.record(false, script));
  // Expected later as the job id.
  const std::uint64_t id = recorder.runtime.state().session->recordingId;

  auto reply = recorder.runtime.run(protocol::Stop{});

  ASSERT_TRUE(reply) << reply.error();
  TranscribeJob job = recorder.take_job();
  EXPECT_EQ(job.jobId, id);
  EXPECT_EQ(job.cancelFlag, recorder.runtime.bridge.cancelFlag);
  EXPECT_EQ(job.settings.microphone.gainDb, 12);
  // 12 dB in 32-bit floats: 10^(12/20); louder samples are clamped, a NaN becomes silence.
  const float gain = std::pow(10.0F, 12.0F / 20.0F);
  // Worked example: the gain is about 3.98, so 0.1 becomes about 0.398 and is kept, 0.5 becomes
  // about 1.99 and is clamped to 1.0, -0.9 becomes about -3.58 and is clamped to -1.0, and both
  // NaN and 0 give 0.
  const std::vector<float> expected{0.1F * gain, -0.1F * gain, 1.0F, -1.0F, 0.0F, 0.0F};
  EXPECT_EQ(job.samples, expected);

  // The default test document uses a local model on the CPU; while transcribing, the activity and
  // the STT status name that engine.
  EXPECT_EQ(recorder.runtime.view().activity, "로컬 Whisper · CPU · 전사 중");
  EXPECT_EQ(recorder.runtime.view().stt.color, "yellow");
  EXPECT_EQ(recorder.runtime.view().stt.reason, kTranscribingReason);
  EXPECT_EQ(recorder.runtime.view().stt.scope, "로컬 Whisper · CPU");
  EXPECT_EQ(recorder.runtime.view().microphone.reason, kMicrophoneStoppedReason);
  EXPECT_EQ(recorder.runtime.view().microphone.scope, kMicrophoneStoppedScope);
  // Stop both finishes and drops the capture, whereas cancel only drops it.
  EXPECT_TRUE(recorder.runtime.fakes.microphones->captures()[0]->finished);
  EXPECT_TRUE(recorder.runtime.fakes.microphones->captures()[0]->dropped);
  // Outside widget mode the widget window goes away again.
  EXPECT_FALSE(recorder.runtime.shell.window("recording")->visible);
  // The session stays while the job runs, and that keeps later records busy.
  EXPECT_TRUE(recorder.runtime.state().session);
}

// The first record starts a recording, the second stops it and sends the job, and the third finds
// the session still transcribing and is refused as busy.
TEST(RecordingTest, RecordWhileRecordingStopsAndThenWaitsForTheResult) {
  RecordingRuntime recorder;
  FakeCaptureScript script;
  script.chunks = {std::vector<float>(3200, 0.2F)};
  ASSERT_TRUE(recorder.record(false, script));

  ASSERT_TRUE(recorder.runtime.run(protocol::Record{}));
  // The stop made by the second record sent all 3,200 samples.
  EXPECT_EQ(recorder.take_job().samples.size(), 3200u);

  auto again = recorder.runtime.run(protocol::Record{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kBusyMessage);
}

TEST(RecordingTest, StopWithoutARecordingIsRefused) {
  RecordingRuntime recorder;
  auto reply = recorder.runtime.run(protocol::Stop{});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kNoRecordingMessage);
}

// The job channel holds one job. With a ReleaseModelJob already queued, sending the transcription
// job fails, so stop ends the session instead of leaving it busy and a new record succeeds.
TEST(RecordingTest, ABusyOrMissingTranscriptionWorkerEndsTheSession) {
  RecordingRuntime recorder;
  ASSERT_TRUE(recorder.record());
  // A job already waits in the channel of one.
  ASSERT_TRUE(recorder.runtime.state().jobSender.try_send(ReleaseModelJob{}));

  auto reply = recorder.runtime.run(protocol::Stop{});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kWorkerUnavailableMessage);
  EXPECT_FALSE(recorder.runtime.state().session);
  EXPECT_EQ(recorder.runtime.view().activity, kActivityIdle);
  EXPECT_TRUE(recorder.record());
}

// The capture delivers 51,200 samples and then ends with kCaptureEndedMessage, so stop keeps the
// samples instead of sending a job.
TEST(RecordingTest, ACaptureThatBrokeOffWithSamplesIsKeptForRecovery) {
  RecordingRuntime recorder;
  FakeCaptureScript script;
  script.chunks = {std::vector<float>(51'200, 0.3F)};
  script.finishError = std::string(audio::kCaptureEndedMessage);
  ASSERT_TRUE(recorder.record(false, script));
  // A widget delivery set before the stop; the interrupted session loses it.
  recorder.runtime.state().session->autoDelivery = AutoDelivery{.slot = 2};

  auto stopped = recorder.runtime.run(protocol::Stop{});

  ASSERT_TRUE(stopped) << stopped.error();
  // 51,200 samples at 16 kHz are 3.2 s.
  EXPECT_EQ(recorder.runtime.view().partialSeconds, 3.2);
  EXPECT_EQ(recorder.runtime.view().activity, kActivityInterrupted);
  EXPECT_EQ(recorder.runtime.view().message, kInterruptedMessage);
  EXPECT_EQ(recorder.runtime.view().microphone.color, "red");
  EXPECT_EQ(recorder.runtime.view().microphone.reason, audio::kCaptureEndedMessage);
  EXPECT_EQ(recorder.runtime.view().microphone.scope, kMicrophoneBrokenScope);
  ASSERT_TRUE(recorder.runtime.state().session);
  EXPECT_FALSE(recorder.runtime.state().session->autoDelivery);
  // No job has been sent yet.
  EXPECT_FALSE(recorder.runtime.jobs.try_receive());

  // Kept samples keep the session, so a record is refused as busy until the samples are recovered
  // or cancelled.
  auto busy = recorder.runtime.run(protocol::Record{});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), kBusyMessage);

  // Sends the kept samples and clears partialSeconds and partialSamples, so a second call finds
  // nothing to recover.
  ASSERT_TRUE(recorder.runtime.run(protocol::TranscribePartial{}));
  EXPECT_EQ(recorder.take_job().samples.size(), 51'200u);
  EXPECT_FALSE(recorder.runtime.view().partialSeconds);
  EXPECT_FALSE(recorder.runtime.state().partialSamples);
  EXPECT_EQ(recorder.runtime.view().activity, "로컬 Whisper · CPU · 전사 중");

  auto nothing = recorder.runtime.run(protocol::TranscribePartial{});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), kNothingToRecoverMessage);
}

// Cancel drops the 16,000 kept samples and the session, and returns to idle so that a fresh record
// can start.
TEST(RecordingTest, CancelDiscardsSamplesKeptForRecovery) {
  RecordingRuntime recorder;
  FakeCaptureScript script;
  script.chunks = {std::vector<float>(16'000, 0.3F)};
  script.finishError = std::string(audio::kCaptureEndedMessage);
  ASSERT_TRUE(recorder.record(false, script));
  ASSERT_TRUE(recorder.runtime.run(protocol::Stop{}));

  ASSERT_TRUE(recorder.runtime.run(protocol::Cancel{}));
  EXPECT_FALSE(recorder.runtime.view().partialSeconds);
  EXPECT_FALSE(recorder.runtime.state().partialSamples);
  EXPECT_FALSE(recorder.runtime.state().session);
  EXPECT_EQ(recorder.runtime.view().activity, kActivityIdle);
  EXPECT_TRUE(recorder.record());
}

// The capture fails before delivering any sample, so nothing can be kept: stop reports the finish
// error, ends the session and shows no partialSeconds.
TEST(RecordingTest, ACaptureThatBrokeOffBeforeAnySampleFailsAndLeavesTheRuntimeIdle) {
  RecordingRuntime recorder;
  FakeCaptureScript script;
  script.finishError = "마이크 중지 실패";
  ASSERT_TRUE(recorder.record(false, script));

  auto reply = recorder.runtime.run(protocol::Stop{});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "마이크 중지 실패");
  EXPECT_FALSE(recorder.runtime.state().session);
  EXPECT_EQ(recorder.runtime.view().activity, kActivityIdle);
  EXPECT_EQ(recorder.runtime.view().microphone.color, "red");
  EXPECT_FALSE(recorder.runtime.view().partialSeconds);
}

// Cancel succeeds in all three states. It resets the microphone test, sets the download's flag,
// and sets the widget status and message. Only a running transcription leaves a session, marked
// cancelled and showing kActivityCancelling.
TEST(RecordingTest, CancelEndsWhateverRuns) {
  struct Case {
    const char* name;
    std::function<void(RecordingRuntime&)> prepare;
    std::string activity;
    // True only when a job was sent, whose result the cancelled session then discards.
    bool sessionLeft;
  };
  const Case cases[] = {
      {"nothing", [](RecordingRuntime&) {}, std::string(kActivityIdle), false},
      {"a recording", [](RecordingRuntime& r) { ASSERT_TRUE(r.record()); },
       std::string(kActivityIdle), false},
      {"a transcription", [](RecordingRuntime& r) { r.record_and_stop(); },
       std::string(kActivityCancelling), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRuntime recorder;
    c.prepare(recorder);
    auto download = std::make_shared<std::atomic<bool>>(false);
    // Cancel stops the download by setting this flag to true.
    recorder.runtime.state().activeDownload = download;
    const int resets = recorder.runtime.fakes.micTest->resets();
    // Only the recording case has a capture open.
    const bool had_capture = recorder.runtime.state().activeCapture != nullptr;

    // As the Bridge queues it: the flag first.
    recorder.runtime.bridge.cancelFlag->store(true);
    // The cancel raises the generation after setting the flag.
    recorder.runtime.bridge.generation->fetch_add(1);
    auto reply = recorder.runtime.run(protocol::Cancel{});

    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(recorder.runtime.fakes.micTest->resets(), resets + 1);
    EXPECT_EQ(recorder.runtime.view().widgetStatus, kCancelledWidgetStatus);
    EXPECT_EQ(recorder.runtime.view().message, kCancelDoneMessage);
    EXPECT_EQ(recorder.runtime.view().activity, c.activity);
    EXPECT_TRUE(download->load());
    EXPECT_FALSE(recorder.runtime.state().activeCapture);
    EXPECT_EQ(recorder.runtime.state().session.has_value(), c.sessionLeft);
    if (c.sessionLeft) {
      EXPECT_TRUE(recorder.runtime.state().session->cancelled);
    }
    if (had_capture) {
      // Cancel drops the capture without finishing it.
      EXPECT_TRUE(recorder.runtime.fakes.microphones->captures()[0]->dropped);
      EXPECT_FALSE(recorder.runtime.fakes.microphones->captures()[0]->finished);
      EXPECT_EQ(recorder.runtime.view().microphone.reason, kMicrophoneCancelledReason);
      EXPECT_EQ(recorder.runtime.view().microphone.scope, kMicrophoneCancelledScope);
    }
    // The widget window is hidden in every case.
    EXPECT_FALSE(recorder.runtime.shell.window("recording")->visible);
  }
}

TEST(RecordingTest, RecordNoteRefusesAMissingNoteOrOneWithUnsavedText) {
  corvane::Document document = testing::RuntimeHarness::default_test_document();
  document.notes.push_back(
      corvane::Note{.labels = {}, .id = 7, .title = "회의", .body = "", .tags = {}, .revision = 3});
  RecordingRuntime recorder(document);

  // Id 8 has no note, so the request is refused as missing.
  auto missing = recorder.runtime.run(protocol::RecordNote{.id = 8});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNoteMissingMessage);

  // The dirtyDrafts key "note:7" marks note 7 as holding unsaved text.
  recorder.runtime.view().dirtyDrafts = {"note:7"};
  auto unsaved = recorder.runtime.run(protocol::RecordNote{.id = 7});
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(), kNoteUnsavedMessage);
  EXPECT_TRUE(recorder.runtime.fakes.microphones->calls().empty());

  // "note:70" belongs to another note; the key must match whole, not as a prefix.
  recorder.runtime.view().dirtyDrafts = {"note:70"};
  recorder.runtime.fakes.microphones->push_open(FakeCaptureScript{});
  ASSERT_TRUE(recorder.runtime.run(protocol::RecordNote{.id = 7}));
  const RecordingSession& session = *recorder.runtime.state().session;
  // A note recording is a next-task recording, and noteTarget takes the note's id and revision at
  // the start.
  EXPECT_TRUE(session.prepared);
  ASSERT_TRUE(session.noteTarget);
  EXPECT_EQ(session.noteTarget->id, 7u);
  EXPECT_EQ(session.noteTarget->revision, 3u);
  EXPECT_EQ(recorder.runtime.view().activity, kActivityRecordingTask);
}

TEST(RecordingTest, RecordNoteDuringADictationStopsItWithoutMakingItANoteRecording) {
  corvane::Document document = testing::RuntimeHarness::default_test_document();
  document.notes.push_back(corvane::Note{
      .labels = {}, .id = 7, .title = "회의", .body = "본문", .tags = {}, .revision = 1});
  RecordingRuntime recorder(document);
  FakeCaptureScript script;
  script.chunks = {std::vector<float>(16000, 0.2F)};
  ASSERT_TRUE(recorder.record(false, script));
  // Slot 0 delivery belongs to the dictation and must survive the note request.
  recorder.runtime.state().session->autoDelivery = AutoDelivery{.slot = 0};

  // Stops the running dictation; no second microphone is opened and no note recording begins.
  ASSERT_TRUE(recorder.runtime.run(protocol::RecordNote{.id = 7}));

  // The dictation was stopped and stays a dictation, with its own delivery.
  TranscribeJob job = recorder.take_job();
  const RecordingSession& session = *recorder.runtime.state().session;
  EXPECT_FALSE(session.noteTarget);
  EXPECT_FALSE(session.prepared);
  EXPECT_TRUE(session.autoDelivery);
  EXPECT_EQ(recorder.runtime.fakes.microphones->calls().size(), 1u);

  // With the delivery removed, answering the job puts the text into the current document's edited
  // text, while the note's body and revision stay unchanged.
  recorder.runtime.state().session->autoDelivery.reset();
  recorder.answer(job, "받아쓴 글");
  EXPECT_EQ(recorder.runtime.document().current.edited, "받아쓴 글");
  EXPECT_EQ(recorder.runtime.document().notes[0].body, "본문");
  EXPECT_EQ(recorder.runtime.document().notes[0].revision, 1u);
}

// --- The tick while recording ---

TEST(RecordingTest, TheTickStopsARecordingAtItsProvidersLimit) {
  // The tick stops each model one second below its cap: 59 s for azure, and 179 s for the others
  // under the 180 s microphone limit.
  struct Case {
    const char* model;
    double limit;
  };
  const Case cases[] = {{"azure", 59.0}, {"groq", 179.0}, {"small", 179.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    corvane::Document document = testing::RuntimeHarness::default_test_document();
    document.settings.model = c.model;
    document.settings.cloud = {
        .groqEnabled = true, .azureEnabled = true, .azureRegion = "koreacentral"};
    RecordingRuntime recorder(document);
    // Stores a key under the model's name so that each cloud model passes its key check.
    recorder.store_key(c.model, "key-0123456789");
    // 8 kHz, so a whole second is 8,000 samples: one chunk up to 1/8 s before the limit, then
    // that last eighth.
    FakeCaptureScript script;
    script.sampleRate = 8000;
    // Worked example for azure: (59 − 0.125) × 8,000 = 471,000 samples, or 58.875 s; the second
    // chunk of 1,000 samples brings the total to 472,000, exactly 59 s.
    const auto before = static_cast<std::size_t>((c.limit - 0.125) * 8000);
    script.chunks = {std::vector<float>(before, 0.5F), std::vector<float>(1000, 0.5F)};
    ASSERT_TRUE(recorder.record(false, script));

    // The first tick reads only the first chunk, which is still under the limit: the capture stays
    // open and no job is sent.
    runtime_tick(recorder.runtime.state());
    EXPECT_TRUE(recorder.runtime.state().activeCapture);
    EXPECT_FALSE(recorder.runtime.jobs.try_receive());

    // The second tick reaches the limit and stops the recording itself.
    runtime_tick(recorder.runtime.state());
    EXPECT_FALSE(recorder.runtime.state().activeCapture);
    TranscribeJob job = recorder.take_job();
    // The 8 kHz samples reach the job at 16 kHz: 59 s gives 944,000 samples and 179 s gives
    // 2,864,000.
    EXPECT_EQ(job.samples.size(), static_cast<std::size_t>(c.limit * 16000));
    EXPECT_EQ(
        recorder.runtime.shell.events_named("wave").back().payload,
        "{\"peak\":0.5,\"rms\":0.5,\"seconds\":" + std::to_string(static_cast<int>(c.limit)) + "}");
    // After the stop the activity reports a transcription.
    EXPECT_EQ(recorder.runtime.view().activity.find(" · 전사 중") != std::string::npos, true);
  }
}

TEST(RecordingTest, EveryTickOfARecordingSendsOneWavePerVisibleWindow) {
  RecordingRuntime recorder;
  FakeCaptureScript script;
  // One chunk per tick: 640 samples at 0.5, an empty chunk, then 640 samples at −0.25.
  script.chunks = {std::vector<float>(640, 0.5F), {}, std::vector<float>(640, -0.25F)};
  ASSERT_TRUE(recorder.record(false, script));  // shows the widget window
  for (int tick = 0; tick < 3; ++tick) {
    // Advances the fake clock by 40 ms per tick.
    recorder.runtime.fakes.clock->advance(40ms);
    runtime_tick(recorder.runtime.state());
  }
  const auto waves = recorder.runtime.shell.events_named("wave");
  // Two windows are visible, main and recording, so three ticks give six waves, main first each
  // time.
  ASSERT_EQ(waves.size(), 6u);
  // Worked example at the default 16 kHz: 640 samples are 0.04 s; the empty chunk keeps 0.04 s
  // with peak and rms 0; the third chunk reaches 0.08 s, and peak and rms are the absolute value
  // 0.25.
  const char* expected[] = {
      R"({"peak":0.5,"rms":0.5,"seconds":0.04})",   R"({"peak":0.5,"rms":0.5,"seconds":0.04})",
      R"({"peak":0,"rms":0,"seconds":0.04})",       R"({"peak":0,"rms":0,"seconds":0.04})",
      R"({"peak":0.25,"rms":0.25,"seconds":0.08})", R"({"peak":0.25,"rms":0.25,"seconds":0.08})",
  };
  for (std::size_t i = 0; i < waves.size(); ++i) {
    EXPECT_EQ(waves[i].target, i % 2 == 0 ? "main" : "recording");
    EXPECT_EQ(waves[i].payload, expected[i]);
  }
}

// endsAfterChunks ends the capture once its chunks run out; the tick that notices stops the
// recording without any stop request.
TEST(RecordingTest, AnUnpluggedMicrophoneStopsTheRecordingAtTheSameTick) {
  for (const bool with_samples : {true, false}) {
    SCOPED_TRACE(with_samples);
    RecordingRuntime recorder;
    FakeCaptureScript script;
    if (with_samples) {
      // 8,000 samples at 16 kHz give 0.5 s to recover.
      script.chunks = {std::vector<float>(8000, 0.3F)};
    }
    script.endsAfterChunks = true;
    script.finishError = std::string(audio::kCaptureEndedMessage);
    ASSERT_TRUE(recorder.record(false, script));
    // With samples, a first tick reads the chunk and the next tick finds the capture ended.
    if (with_samples) {
      runtime_tick(recorder.runtime.state());
    }

    runtime_tick(recorder.runtime.state());

    EXPECT_FALSE(recorder.runtime.state().activeCapture);
    // With samples, the state matches an interrupted stop; without them, the runtime goes idle,
    // shows the capture's error as its message and has no session.
    if (with_samples) {
      EXPECT_EQ(recorder.runtime.view().activity, kActivityInterrupted);
      EXPECT_EQ(recorder.runtime.view().message, kInterruptedMessage);
      EXPECT_EQ(recorder.runtime.view().partialSeconds, 0.5);
      EXPECT_TRUE(recorder.runtime.state().session);
    } else {
      EXPECT_EQ(recorder.runtime.view().activity, kActivityIdle);
      EXPECT_EQ(recorder.runtime.view().message, audio::kCaptureEndedMessage);
      EXPECT_FALSE(recorder.runtime.state().session);
    }
    // The tick published what the stop did.
    EXPECT_EQ(recorder.runtime.state_events().back().message, recorder.runtime.view().message);
  }
}

}  // namespace
}  // namespace sayloom::runtime
