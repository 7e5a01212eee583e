#include "runtime/recording.h"

#include <utility>

#include "corvane/result.h"
#include "corvane/validation.h"
#include "models/model_table.h"
#include "runtime/documents.h"
#include "runtime/handle_command.h"
#include "runtime/publish.h"
#include "runtime/runtime_state.h"
#include "runtime/transcription.h"
#include "runtime/widget.h"
#include "speech/cloud_text.h"
#include "speech/credentials.h"

namespace sayloom::runtime {

using corvane::refuse;

namespace {

void show_widget(RuntimeState& state, bool force) {
  show_widget_window(state.view.widget, state.app, force);
}

void reset_mic_test(RuntimeState& state) {
  if (state.micTestState) {
    state.micTestState->reset();
  }
}

// Whether the recording can be transcribed with the copied settings: the cloud provider's key
// is stored, or the local model's file is there. Only the key's presence matters; the key
// itself is wiped at once.
RecordingResult check_provider_ready(RuntimeState& state, const corvane::Settings& settings) {
  if (is_cloud_model(settings.model)) {
    if (!state.services.secrets) {
      return refuse(speech::kCredentialReadMessage);
    }
    auto key = speech::read_credential(*state.services.secrets, settings.model);
    if (!key) {
      return refuse(key.error());
    }
    if (!key->has_value()) {
      return refuse(kNoProviderKeyMessage);
    }
    speech::wipe(**key);
    return {};
  }
  auto entry = models::find_model(state.modelsDir, settings.model);
  if (!entry) {
    return refuse(entry.error());
  }
  if (!entry->installed) {
    return refuse(kModelNotInstalledMessage);
  }
  return {};
}

}  // namespace

RecordingResult handle_record(RuntimeState& state, protocol::Record request,
                              std::uint64_t generation) {
  // A microphone test would compete for the device; it ends whatever this request then does.
  reset_mic_test(state);
  if (state.activeCapture) {
    // The same request starts and stops, so one shortcut serves both.
    return handle_command(state, protocol::Stop{}, generation);
  }
  if (state.session) {
    return refuse(kBusyMessage);
  }
  corvane::Document& document = state.view.document;
  if (document.tasks.size() >= kMaxTasksForRecording) {
    return refuse(kTranscriptStorageFullMessage);
  }
  if (state.view.modelOperation) {
    return refuse(kModelDeletionRunningMessage);
  }
  // A cancel queued after this request has already raised the counter: the flag it set stays.
  state.bridge.cancelFlag->store(false);
  if (state.bridge.generation->load() != generation) {
    state.bridge.cancelFlag->store(true);
    return refuse(kRecordOvertakenMessage);
  }
  corvane::Settings settings = clone_settings(document.settings);
  if (auto allowed = corvane::validate_cloud_transfer(settings); !allowed) {
    return refuse(allowed.error());
  }
  if (auto ready = check_provider_ready(state, settings); !ready) {
    return ready;
  }

  state.view.activity = kActivityPreparing;
  publish_state(state);
  std::expected<std::unique_ptr<OpenCapture>, std::string> capture =
      state.services.microphones
          ? state.services.microphones->open_microphone(settings.microphone, kRecordingMaxSeconds,
                                                        settings.microphone.gainDb)
          : std::unexpected(std::string(kMicrophoneUnavailableMessage));
  if (!capture) {
    state.view.activity = kActivityIdle;
    state.view.microphone = make_status(state, "red", capture.error(), kMicrophoneOpenScope);
    return refuse(capture.error());
  }

  state.view.microphone =
      make_status(state, "yellow", (*capture)->device_name(), kMicrophoneOpenedScope);
  state.activeCapture = std::move(*capture);
  const std::uint64_t recording_id = document.nextId++;
  RecordingSession session;
  session.rulesCopy = settings.correction ? settings.rules : std::vector<corvane::Rule>{};
  session.settingsCopy = std::move(settings);
  session.cancelFlag = state.bridge.cancelFlag;
  session.recordingId = recording_id;
  session.baseRevision = document.current.revision;
  session.prepared = request.prepared;
  state.session = std::move(session);
  state.view.activity = request.prepared ? kActivityRecordingTask : kActivityRecording;
  show_widget(state, true);
  return {};
}

RecordingResult handle_record_note(RuntimeState& state, protocol::RecordNote request,
                                   std::uint64_t generation) {
  const std::vector<corvane::Note>& notes = state.view.document.notes;
  auto note = std::ranges::find(notes, request.id, &corvane::Note::id);
  if (note == notes.end()) {
    return refuse(kNoteMissingMessage);
  }
  const std::uint64_t revision = note->revision;
  if (has_draft(state.view, note_draft_key(request.id))) {
    return refuse(kNoteUnsavedMessage);
  }
  // Only a recording this request starts becomes a note recording. One that was already
  // running is stopped as `record` would stop it, and keeps its own purpose: turning it into a
  // note recording would leave its other choices (a dictation's place in the current text, a
  // widget's automatic delivery) mixed with the note's.
  const bool idle = !state.session;
  if (auto recorded = handle_command(state, protocol::Record{.prepared = true}, generation);
      !recorded) {
    return recorded;
  }
  if (idle && state.session) {
    state.session->noteTarget = NoteTarget{.id = request.id, .revision = revision};
  }
  return {};
}

RecordingResult handle_stop(RuntimeState& state) {
  std::unique_ptr<OpenCapture> capture = std::move(state.activeCapture);
  if (!capture) {
    return refuse(kNoRecordingMessage);
  }
  show_widget(state, false);
  state.view.microphone =
      make_status(state, "yellow", kMicrophoneStoppedReason, kMicrophoneStoppedScope);
  audio::CapturedAudio captured = capture->finish_capture_resample();
  capture.reset();
  if (!captured.error) {
    return submit_transcription(state, std::move(captured.samples));
  }

  state.view.microphone = make_status(state, "red", *captured.error, kMicrophoneBrokenScope);
  if (!captured.samples.empty()) {
    if (state.session) {
      // Samples kept after an interruption are never typed into another program on their own.
      state.session->autoDelivery.reset();
    }
    state.view.partialSeconds = static_cast<double>(captured.samples.size()) / 16000.0;
    state.partialSamples = std::move(captured.samples);
    state.view.activity = kActivityInterrupted;
    state.view.message = kInterruptedMessage;
    return {};
  }
  state.session.reset();
  state.view.activity = kActivityIdle;
  return refuse(*captured.error);
}

RecordingResult handle_cancel(RuntimeState& state) {
  reset_mic_test(state);
  if (state.partialSamples) {
    state.partialSamples.reset();
    state.view.partialSeconds.reset();
    state.session.reset();
    state.view.activity = kActivityIdle;
  }
  state.view.widgetStatus = kCancelledWidgetStatus;
  if (state.activeDownload) {
    state.activeDownload->store(true);
  }
  if (state.activeCapture) {
    state.activeCapture.reset();
    state.session.reset();
    state.view.activity = kActivityIdle;
    state.view.microphone =
        make_status(state, "yellow", kMicrophoneCancelledReason, kMicrophoneCancelledScope);
  }
  if (state.session) {
    // The transcription runs on; its result is discarded when it arrives.
    state.session->cancelled = true;
    if (state.session->cancelFlag) {
      state.session->cancelFlag->store(true);
    }
    state.view.activity = kActivityCancelling;
  }
  show_widget(state, false);
  state.view.message = kCancelDoneMessage;
  return {};
}

RecordingResult handle_transcribe_partial(RuntimeState& state) {
  if (!state.partialSamples) {
    return refuse(kNothingToRecoverMessage);
  }
  std::vector<float> samples = std::move(*state.partialSamples);
  state.partialSamples.reset();
  state.view.partialSeconds.reset();
  return submit_transcription(state, std::move(samples));
}

}  // namespace sayloom::runtime
