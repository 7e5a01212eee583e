#include "runtime/transcription.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "corvane/guards.h"
#include "corvane/validation.h"
#include "models/model_table.h"
#include "runtime/delivery.h"
#include "runtime/documents.h"
#include "runtime/overloaded.h"
#include "runtime/publish.h"
#include "runtime/recording.h"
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

// A sample scaled by the gain and kept within full scale. NaN compares false with everything,
// so it is caught before the clamp, which would let it through.
float apply_gain(float sample, float gain) {
  const float scaled = sample * gain;
  if (std::isnan(scaled)) {
    return 0.0F;
  }
  return std::clamp(scaled, -1.0F, 1.0F);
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

// --- Applying a transcription ---

// A transcription that brought no usable text: the document stays as it is and nothing is
// saved.
void report_failed_transcription(RuntimeState& state, const RecordingSession& session,
                                 std::string message) {
  state.view.widgetStatus = kFailedWidgetStatus;
  state.view.stt = make_status(state, "red", message, provider_label(session.settingsCopy.model));
  state.view.message = std::move(message);
  publish_state(state);
}

// A note recording whose note still takes the text: the note grows by the corrected text and
// the whole transcript is kept as a task. Returns false when the note no longer qualifies.
// Every check comes before the first change, so a refusal leaves the document as it was.
bool append_to_note(RuntimeState& state, const RecordingSession& session,
                    const corvane::Transcript& transcript) {
  const NoteTarget& target = *session.noteTarget;
  corvane::Document& document = state.view.document;
  const bool unsaved = has_draft(state.view, note_draft_key(target.id));
  corvane::Note* note =
      find_entry_for_append(document.notes, target.id, target.revision, unsaved, transcript.edited);
  if (note == nullptr) {
    return false;
  }
  if (auto room = check_task_room(document); !room) {
    report_failed_transcription(state, session, std::move(room.error()));
    return true;
  }
  if (!note->body.empty()) {
    note->body += '\n';
  }
  note->body += transcript.edited;
  ++note->revision;
  (void)append_new_task(document, std::string(kNoteRawTitle), transcript, std::nullopt,
                        std::nullopt);
  state.view.message = kAppendedToNoteMessage;
  // The provider's answer was received as for any other recording.
  state.view.stt =
      make_status(state, "green", kTranscribedReason, provider_label(session.settingsCopy.model));
  if (auto saved = save_and_publish(state); !saved) {
    state.view.message = std::move(saved.error());
  }
  publish_state(state);
  return true;
}

void apply_transcribed(RuntimeState& state, TranscribedEvent event) {
  if (!state.session) {
    return;
  }
  RecordingSession session = std::move(*state.session);
  state.session.reset();
  if (event.jobId != session.recordingId) {
    // A result of a job this session did not send: the session goes on waiting for its own.
    state.session = std::move(session);
    return;
  }
  state.view.activity = kActivityIdle;
  state.view.elapsedMs = event.elapsedMs;
  if (session.cancelled || (session.cancelFlag && session.cancelFlag->load())) {
    state.view.message = kCancelledResultMessage;
    publish_state(state);
    return;
  }
  if (!event.result) {
    report_failed_transcription(state, session, std::move(event.result.error()));
    return;
  }
  std::string& text = *event.result;
  corvane::Document& document = state.view.document;
  // Decided once, before anything changes: an edit saved or still being typed since the
  // recording began wins over the new text.
  const bool can_apply = document.current.revision == session.baseRevision &&
                         !has_current_label(state.view.dirtyDrafts);

  // The new text as its own transcript. A text the document cannot hold is a failed
  // transcription, not a silent loss behind a success message.
  corvane::Transcript fresh;
  if (auto built = corvane::apply_transcription(fresh, text, 0, session.rulesCopy); !built) {
    report_failed_transcription(state, session, std::move(built.error()));
    return;
  }

  if (session.noteTarget && append_to_note(state, session, fresh)) {
    return;
  }

  if (session.prepared || !can_apply) {
    auto filed = append_new_task(document, "", std::move(fresh), std::nullopt, std::nullopt);
    if (!filed) {
      report_failed_transcription(state, session, std::move(filed.error()));
      return;
    }
    state.view.message = kFiledAsTaskMessage;
  } else {
    // The current text is replaced only once the replacement and, for a text that is not
    // empty, its copy among the tasks are both sure to succeed.
    corvane::Transcript replaced = document.current;
    if (auto applied = corvane::apply_transcription(replaced, std::move(text), session.baseRevision,
                                                    session.rulesCopy);
        !applied) {
      report_failed_transcription(state, session, std::move(applied.error()));
      return;
    }
    if (!document.current.edited.empty()) {
      auto kept = append_new_task(document, std::string(kPreviousDictationTitle), document.current,
                                  std::nullopt, std::nullopt);
      if (!kept) {
        report_failed_transcription(state, session, std::move(kept.error()));
        return;
      }
    }
    document.current = std::move(replaced);
    state.view.message = kAppliedMessage;
  }
  state.view.stt =
      make_status(state, "green", kTranscribedReason, provider_label(session.settingsCopy.model));
  if (auto saved = save_and_publish(state); !saved) {
    state.view.message = std::move(saved.error());
    state.view.widgetStatus = kSaveFailedWidgetStatus;
    publish_state(state);
    return;
  }
  if (session.autoDelivery) {
    run_automatic_delivery(state, *session.autoDelivery, can_apply);
  }
  publish_state(state);
}

}  // namespace

// --- The runtime worker's side ---

std::expected<void, std::string> submit_transcription(RuntimeState& state,
                                                      std::vector<float> samples) {
  if (!state.session) {
    return std::unexpected(std::string(kNoSessionMessage));
  }
  RecordingSession& session = *state.session;
  const float gain =
      std::pow(10.0F, static_cast<float>(session.settingsCopy.microphone.gainDb) / 20.0F);
  for (float& sample : samples) {
    sample = apply_gain(sample, gain);
  }
  std::string label = provider_label(session.settingsCopy.model);
  TranscribeJob job{
      .settings = clone_settings(session.settingsCopy),
      .samples = std::move(samples),
      .cancelFlag = session.cancelFlag,
      .jobId = session.recordingId,
  };
  if (!state.jobSender.try_send(std::move(job))) {
    state.session.reset();
    state.view.activity = kActivityIdle;
    return std::unexpected(std::string(kWorkerUnavailableMessage));
  }
  state.view.activity = label + std::string(kTranscribingSuffix);
  state.view.stt = make_status(state, "yellow", kTranscribingReason, label);
  return {};
}

void on_transcription_result(RuntimeState& state, WorkerEvent event) {
  std::visit(
      Overloaded{
          [&](DownloadProgressEvent& progress) {
            state.view.downloadBytes = progress.bytes;
            publish_state(state);
          },
          [&](DownloadFinishedEvent& finished) {
            state.activeDownload.reset();
            state.view.downloadModel.reset();
            state.view.models = model_list(state.modelsDir);
            state.view.message =
                finished.result ? std::string(kDownloadDoneMessage) : finished.result.error();
            publish_state(state);
          },
          [&](ModelDeletedEvent& deleted) {
            std::optional<std::string> model = std::move(state.view.modelOperation);
            state.view.modelOperation.reset();
            state.view.models = model_list(state.modelsDir);
            state.view.message =
                deleted.result ? std::string(kModelDeletedMessage) : deleted.result.error();
            if (model && *model == state.view.document.settings.model) {
              state.view.stt = make_status(state, "gray", kDeletedModelReason, kDeletedModelScope);
            }
            publish_state(state);
          },
          [&](TranscribedEvent& transcribed) { apply_transcribed(state, std::move(transcribed)); },
      },
      event);
}

bool has_current_label(std::span<const std::string> labels) {
  return std::ranges::find(labels, std::string_view("current")) != labels.end();
}

corvane::Note* find_entry_for_append(std::vector<corvane::Note>& notes, std::uint64_t id,
                                     std::uint64_t revision, bool unsaved,
                                     std::string_view edited) {
  if (unsaved) {
    return nullptr;
  }
  for (corvane::Note& note : notes) {
    if (note.id == id && note.revision == revision) {
      // Bytes, not characters: the body with its line feed never passes 32,000 bytes.
      return edited.size() + note.body.size() < corvane::kMaxTextCharacters ? &note : nullptr;
    }
  }
  return nullptr;
}

corvane::Settings clone_settings(const corvane::Settings& settings) {
  return settings;
}

std::vector<protocol::ModelEntry> model_list(const std::filesystem::path& models_dir) {
  std::vector<protocol::ModelEntry> list;
  // The view holds the table's own texts, which live as long as the program.
  for (const models::ModelSpec& spec : models::builtin_models()) {
    auto entry = models::find_model(models_dir, spec.id);
    list.push_back(protocol::ModelEntry{
        .id = spec.id,
        .bytes = spec.bytes,
        .sha256 = spec.sha256,
        .installed = entry && entry->installed,
    });
  }
  return list;
}

// --- The transcription worker thread ---

void run_transcription_worker(const JobWait& wait, const Sender<WorkerEvent>& events,
                              const std::filesystem::path& models_dir, Transcriber& transcriber,
                              Clock& clock, std::chrono::nanoseconds idle_release) {
  for (;;) {
    auto job = wait(idle_release);
    if (!job) {
      // Idle long enough, or the end: the model's memory goes back either way.
      transcriber.release_model();
      if (job.error() == ReceiveError::kClosed) {
        return;
      }
      continue;
    }
    std::visit(
        Overloaded{
            [&](TranscribeJob& transcribe) {
              (void)events.send(run_transcribe_job(transcribe, models_dir, transcriber, clock));
            },
            [&](DeleteModelJob& deletion) {
              transcriber.release_model();
              (void)events.send(
                  ModelDeletedEvent{transcriber.delete_model_file(models_dir, deletion.model)});
            },
            [&](ReleaseModelJob&) { transcriber.release_model(); },
        },
        *job);
  }
}

void transcription_worker_main(Receiver<TranscriptionJob> jobs, Sender<WorkerEvent> events,
                               std::filesystem::path models_dir,
                               std::shared_ptr<Transcriber> transcriber,
                               std::shared_ptr<Clock> clock,
                               std::chrono::nanoseconds idle_release) {
  const JobWait wait = [&jobs](std::chrono::nanoseconds timeout) {
    return jobs.receive_until(std::chrono::steady_clock::now() + timeout);
  };
  run_transcription_worker(wait, events, models_dir, *transcriber, *clock, idle_release);
}

}  // namespace sayloom::runtime
