#pragma once

// The recording or transcription in progress, and the requests that start, end, abandon and
// recover a recording: record, recordNote, stop, cancel and transcribePartial.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/settings.h"
#include "protocol/command.h"

namespace sayloom::runtime {

struct RuntimeState;

// A note recording: the note to append the transcription to and its revision at the start.
struct NoteTarget {
  std::uint64_t id = 0;
  std::uint64_t revision = 0;
};

// Where a widget recording types its result: slot 0 (the field focused at the start) or 1 to 5,
// that slot's binding revision then (0 for slot 0), and the generation of the request.
struct AutoDelivery {
  std::uint8_t slot = 0;
  std::uint64_t bindingRevision = 0;
  std::uint64_t generation = 0;
};

// Present in RuntimeState::session exactly while the runtime is busy recording or
// transcribing. Runtime worker thread only.
struct RecordingSession {
  std::optional<NoteTarget> noteTarget;
  std::optional<AutoDelivery> autoDelivery;
  // The settings and, when correction was on, the rules at the start; later changes of the
  // settings do not reach this recording.
  corvane::Settings settingsCopy;
  std::vector<corvane::Rule> rulesCopy;
  // The Bridge's cancel flag itself, shared with the transcription job.
  std::shared_ptr<std::atomic<bool>> cancelFlag;
  std::uint64_t recordingId = 0;
  std::uint64_t baseRevision = 0;
  bool prepared = false;
  bool cancelled = false;
};

// The longest recording the microphone is opened for, in seconds; the tick stops a recording
// a second earlier (or at 59 s for Azure Speech).
inline constexpr std::uint64_t kRecordingMaxSeconds = 180;
// A recording is refused once the task list holds this many tasks, so that its result can
// still be kept as a task.
inline constexpr std::size_t kMaxTasksForRecording = 1999;

// Activities.
inline constexpr std::string_view kActivityIdle = "대기";
inline constexpr std::string_view kActivityPreparing = "마이크 준비 중";
inline constexpr std::string_view kActivityRecording = "녹음 중";
inline constexpr std::string_view kActivityRecordingTask = "다음 작업 녹음 중";
inline constexpr std::string_view kActivityInterrupted = "녹음 중단 · 복구 선택";
inline constexpr std::string_view kActivityCancelling = "취소됨 · 실행 중인 처리 종료 대기";

// Refusals and messages.
inline constexpr std::string_view kBusyMessage =
    "이전 전사가 끝날 때까지 기다려 주세요. 취소한 추론도 종료를 기다립니다.";
inline constexpr std::string_view kTranscriptStorageFullMessage =
    "전사 보관 공간이 가득 찼습니다. 작업을 내보내고 정리하세요.";
inline constexpr std::string_view kModelDeletionRunningMessage =
    "모델 삭제가 끝날 때까지 기다려 주세요.";
inline constexpr std::string_view kRecordOvertakenMessage = "취소되거나 변경된 녹음 요청입니다.";
inline constexpr std::string_view kNoProviderKeyMessage =
    "설정에서 선택 공급자의 API 키를 저장하세요.";
inline constexpr std::string_view kModelNotInstalledMessage =
    "설정에서 로컬 모델을 먼저 다운로드하세요.";
// What a runtime without a microphone service answers, as a microphone that cannot be opened.
inline constexpr std::string_view kMicrophoneUnavailableMessage =
    "마이크를 열지 못했습니다. 앱의 마이크 접근 권한과 다른 프로그램을 확인하세요.";
inline constexpr std::string_view kNoteMissingMessage = "메모가 없습니다.";
inline constexpr std::string_view kNoteUnsavedMessage = "메모 저장 후 녹음하세요.";
inline constexpr std::string_view kNoRecordingMessage = "진행 중인 녹음이 없습니다.";
inline constexpr std::string_view kInterruptedMessage = "남은 구간을 전사하거나 폐기하세요.";
inline constexpr std::string_view kCancelDoneMessage =
    "취소 요청을 처리했습니다. 이미 전달된 글은 대상에서 확인하세요.";
inline constexpr std::string_view kCancelledWidgetStatus = "취소됨";
inline constexpr std::string_view kNothingToRecoverMessage = "복구할 녹음이 없습니다.";

// Microphone statuses.
inline constexpr std::string_view kMicrophoneOpenedScope = "선택한 장치의 첫 입력 대기";
inline constexpr std::string_view kMicrophoneOpenScope = "마이크 열기";
inline constexpr std::string_view kMicrophoneStoppedReason =
    "녹음이 끝났습니다. 다음 녹음 때 다시 확인합니다.";
inline constexpr std::string_view kMicrophoneStoppedScope = "선택한 입력 장치";
inline constexpr std::string_view kMicrophoneBrokenScope = "마이크 녹음 중단";
inline constexpr std::string_view kMicrophoneCancelledReason = "녹음을 취소했습니다.";
inline constexpr std::string_view kMicrophoneCancelledScope = "마이크 해제";

using RecordingResult = std::expected<void, std::string>;

// Starts a dictation (`prepared` false) or a next-task recording; while a recording runs it
// stops that recording instead. Checks, in order: nothing in progress, room for the result
// among the tasks, no model deletion, the request not overtaken by a later cancel, the cloud
// transfer allowed, and the provider's key or the local model present.
RecordingResult handle_record(RuntimeState& state, protocol::Record request,
                              std::uint64_t generation);

// Starts a next-task recording whose text is appended to the note. Sent while a recording
// runs, it stops that recording like `record` does, but does not turn it into a note recording:
// that recording keeps the purpose it was started with.
RecordingResult handle_record_note(RuntimeState& state, protocol::RecordNote request,
                                   std::uint64_t generation);

// Ends the capture and hands its 16 kHz samples to the transcription worker; when the capture
// broke off with samples, keeps them for transcribePartial or cancel.
RecordingResult handle_stop(RuntimeState& state);

// Abandons whatever runs: a microphone test, kept samples, a model download, the capture, or
// the running transcription (whose result is then discarded). Never refused.
RecordingResult handle_cancel(RuntimeState& state);

// Hands the samples kept by an interrupted stop to the transcription worker.
RecordingResult handle_transcribe_partial(RuntimeState& state);

}  // namespace sayloom::runtime
