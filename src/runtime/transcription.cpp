#include "runtime/transcription.h"

#include <type_traits>
#include <utility>

#include "runtime/runtime_state.h"

namespace sayloom::runtime {
namespace {

std::uint64_t elapsed_ms(MonotonicInstant start, MonotonicInstant end) {
  if (end < start) {
    return 0;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

// One transcribe job: a job cancelled before it began is not run; a cloud job frees the local
// model first, since only one of them is worth keeping in memory.
TranscribedEvent run_transcribe_job(TranscribeJob& job, const std::filesystem::path& models_dir,
                                    Transcriber& transcriber, Clock& clock) {
  const MonotonicInstant start = clock.monotonic_now();
  std::expected<std::string, std::string> result;
  if (job.cancelFlag && job.cancelFlag->load()) {
    result = std::unexpected(std::string(kCancelledJobMessage));
  } else if (job.settings.model == "groq" || job.settings.model == "azure") {
    transcriber.release_model();
    static const std::atomic<bool> never_cancelled{false};
    result = transcriber.transcribe_cloud(job.settings, job.samples,
                                          job.cancelFlag ? *job.cancelFlag : never_cancelled);
  } else {
    result = transcriber.transcribe_local(models_dir, job.settings.model, job.samples);
  }
  return TranscribedEvent{
      .result = std::move(result),
      .jobId = job.jobId,
      .elapsedMs = elapsed_ms(start, clock.monotonic_now()),
  };
}

}  // namespace

void transcription_worker_main(Receiver<TranscriptionJob> jobs, Sender<WorkerEvent> events,
                               std::filesystem::path models_dir,
                               std::shared_ptr<Transcriber> transcriber,
                               std::shared_ptr<Clock> clock,
                               std::chrono::nanoseconds idle_release) {
  for (;;) {
    auto job = jobs.receive_until(std::chrono::steady_clock::now() + idle_release);
    if (!job) {
      transcriber->release_model();
      if (job.error() == ReceiveError::kClosed) {
        return;
      }
      continue;
    }
    std::visit(
        [&](auto& item) {
          using Job = std::decay_t<decltype(item)>;
          if constexpr (std::is_same_v<Job, TranscribeJob>) {
            (void)events.send(run_transcribe_job(item, models_dir, *transcriber, *clock));
          } else if constexpr (std::is_same_v<Job, DeleteModelJob>) {
            transcriber->release_model();
            (void)events.send(
                ModelDeletedEvent{transcriber->delete_model_file(models_dir, item.model)});
          } else {
            transcriber->release_model();
          }
        },
        *job);
  }
}

void on_transcription_result(RuntimeState& state, WorkerEvent event) {
  // Results are applied by the recording and model handlers, which are not in this build yet;
  // until they are, nothing submits a job or starts a download, so no event arrives here.
  (void)state;
  (void)event;
}

}  // namespace sayloom::runtime
