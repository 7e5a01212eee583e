#pragma once

// The hand-over of a recording to the transcription worker thread, that thread itself, the
// items of its two channels, and the one routine that applies what comes back.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/note.h"
#include "corvane/settings.h"
#include "protocol/state_snapshot.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/services.h"

namespace sayloom::runtime {

struct RuntimeState;

inline constexpr std::size_t kJobChannelCapacity = 1;
inline constexpr std::size_t kResultChannelCapacity = 32;
// A cached local model is freed after this long without a job.
inline constexpr std::chrono::seconds kModelIdleRelease{900};

// --- Jobs, from the runtime worker to the transcription worker ---

struct TranscribeJob {
  corvane::Settings settings;
  std::vector<float> samples;  // 16 kHz, gain applied and clamped
  std::shared_ptr<std::atomic<bool>> cancelFlag;
  std::uint64_t jobId = 0;  // the session's recordingId
};
struct DeleteModelJob {
  std::string model;
};
struct ReleaseModelJob {};
using TranscriptionJob = std::variant<TranscribeJob, DeleteModelJob, ReleaseModelJob>;

// --- Results, from the transcription worker and the download threads ---

struct TranscribedEvent {
  std::expected<std::string, std::string> result;
  std::uint64_t jobId = 0;
  std::uint64_t elapsedMs = 0;
};
struct ModelDeletedEvent {
  std::expected<void, std::string> result;
};
struct DownloadFinishedEvent {
  std::expected<void, std::string> result;
};
struct DownloadProgressEvent {
  std::uint64_t bytes = 0;
};
using WorkerEvent =
    std::variant<TranscribedEvent, ModelDeletedEvent, DownloadFinishedEvent, DownloadProgressEvent>;

// --- Texts ---

inline constexpr std::string_view kCancelledJobMessage = "취소된 전사입니다.";
inline constexpr std::string_view kNoSessionMessage = "녹음 상태가 없습니다.";
inline constexpr std::string_view kWorkerUnavailableMessage = "전사 워커를 사용할 수 없습니다.";
inline constexpr std::string_view kTranscribingSuffix = " · 전사 중";
inline constexpr std::string_view kTranscribingReason = "녹음한 음성을 전사하고 있습니다.";
inline constexpr std::string_view kTranscribedReason =
    "선택 공급자의 실제 전사 응답을 확인했습니다.";
inline constexpr std::string_view kCancelledResultMessage =
    "취소한 전사 결과를 적용하지 않았습니다.";
inline constexpr std::string_view kFailedWidgetStatus = "전사 실패 · 다시 녹음";
inline constexpr std::string_view kSaveFailedWidgetStatus = "저장 실패 · 입력 보류";
inline constexpr std::string_view kAppliedMessage =
    "전사가 준비되었습니다. 내용을 확인한 후 입력하세요.";
inline constexpr std::string_view kFiledAsTaskMessage =
    "전사를 다음 작업에 보관했습니다. 기존 편집은 유지됩니다.";
inline constexpr std::string_view kAppendedToNoteMessage =
    "메모에 전사를 추가했습니다. 원문은 다음 작업에 보관했습니다.";
inline constexpr std::string_view kPreviousDictationTitle = "이전 받아쓰기";
inline constexpr std::string_view kNoteRawTitle = "메모 음성 원문";
inline constexpr std::string_view kDownloadDoneMessage =
    "모델 다운로드와 SHA-256 검증을 완료했습니다.";
inline constexpr std::string_view kModelDeletedMessage =
    "모델을 삭제했습니다. 슬롯·메모·전사 이력은 유지됩니다.";
inline constexpr std::string_view kDeletedModelReason =
    "모델 파일을 확인하고 필요하면 다시 다운로드하세요.";
inline constexpr std::string_view kDeletedModelScope = "로컬 모델";

// --- The runtime worker's side ---

// Applies the session's microphone gain to the samples (clamped to -1 .. 1; a sample that is
// not a number becomes silence) and offers them to the transcription worker without waiting.
// Refused when no session is at hand, or, ending the session, when the worker is busy or gone.
std::expected<void, std::string> submit_transcription(RuntimeState& state,
                                                      std::vector<float> samples);

// Applies one result on the runtime worker: a transcription becomes the current text, a next
// task or an addition to a note and is saved; a model deletion or a download updates the view.
void on_transcription_result(RuntimeState& state, WorkerEvent event);

// Whether one of the editors' draft keys is exactly "current".
bool has_current_label(std::span<const std::string> labels);

// The first note, in list order, with this id and revision, when its editor holds no unsaved
// text and its body and `edited` together stay under 32,000 bytes; nullptr otherwise.
corvane::Note* find_entry_for_append(std::vector<corvane::Note>& notes, std::uint64_t id,
                                     std::uint64_t revision, bool unsaved, std::string_view edited);

corvane::Settings clone_settings(const corvane::Settings& settings);

// The model list of the view: every local model of the table with whether its file is there.
std::vector<protocol::ModelEntry> model_list(const std::filesystem::path& models_dir);

// --- The transcription worker thread ---

// How the transcription worker waits for its next job: a job, kTimeout once `timeout` has
// passed without one, or kClosed when no job can come any more.
using JobWait =
    std::function<std::expected<TranscriptionJob, ReceiveError>(std::chrono::nanoseconds timeout)>;

// The transcription worker: one job at a time until no job can come; frees the cached model
// after `idle_release` without a job (the wait is begun anew before every job), before a cloud
// job, a deletion and on a release job, and at its end. Results are sent waiting while the
// result channel is full; a send to a runtime worker that is gone is dropped.
void run_transcription_worker(const JobWait& wait, const Sender<WorkerEvent>& events,
                              const std::filesystem::path& models_dir, Transcriber& transcriber,
                              Clock& clock, std::chrono::nanoseconds idle_release);

// The thread body: run_transcription_worker on the job channel.
void transcription_worker_main(Receiver<TranscriptionJob> jobs, Sender<WorkerEvent> events,
                               std::filesystem::path models_dir,
                               std::shared_ptr<Transcriber> transcriber,
                               std::shared_ptr<Clock> clock,
                               std::chrono::nanoseconds idle_release = kModelIdleRelease);

}  // namespace sayloom::runtime
