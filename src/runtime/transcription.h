#pragma once

// The transcription worker thread and the items of its two channels.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "corvane/settings.h"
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

inline constexpr std::string_view kCancelledJobMessage = "취소된 전사입니다.";

// The transcription worker thread: one job at a time until the job channel has no sender
// left; frees the cached model after `idle_release` without a job and at its end. Results are
// sent waiting while the result channel is full; a send to a runtime worker that is gone is
// dropped.
void transcription_worker_main(Receiver<TranscriptionJob> jobs, Sender<WorkerEvent> events,
                               std::filesystem::path models_dir,
                               std::shared_ptr<Transcriber> transcriber,
                               std::shared_ptr<Clock> clock,
                               std::chrono::nanoseconds idle_release = kModelIdleRelease);

// Applies one result on the runtime worker.
void on_transcription_result(RuntimeState& state, WorkerEvent event);

}  // namespace sayloom::runtime
