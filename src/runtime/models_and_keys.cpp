/*
 * Handles requests that delete or download speech models and that save or delete provider API
 * keys. Model requests check the model table first, then the runtime's busy markers, and pass the
 * slow work elsewhere. Deletion goes to the job worker through jobSender, while a download runs on
 * its own thread and reports progress and its outcome as worker events. Key requests write through
 * the secrets service, then refresh which providers have a key and, for the selected model, the
 * speech status.
 */
#include "runtime/models_and_keys.h"

#include <system_error>
#include <thread>
#include <utility>

#include "corvane/result.h"
#include "models/download.h"
#include "models/model_table.h"
#include "speech/cloud_text.h"
#include "speech/credentials.h"

namespace sayloom::runtime {

using corvane::refuse;

namespace {

constexpr std::string_view kGroq = "groq";
constexpr std::string_view kAzure = "azure";

// Re-reads from the store whether the groq and azure keys exist, so the view follows every save
// and delete.
void refresh_credential_presence(RuntimeState& state) {
  state.view.credentialPresent =
      speech::credential_presence(*state.services.secrets, kGroq, kAzure);
}

// Wipes the key whatever way the handler leaves.
class KeyWiper {
 public:
  // Holds a reference rather than a copy, so the request's own buffer is the one wiped.
  explicit KeyWiper(std::string& key) : key_(key) {}
  ~KeyWiper() { speech::wipe(key_); }
  KeyWiper(const KeyWiper&) = delete;
  KeyWiper& operator=(const KeyWiper&) = delete;

 private:
  std::string& key_;
};

}  // namespace

CommandResult handle_delete_model(RuntimeState& state, const protocol::DeleteModel& request) {
  // An unknown model is reported before any busy check, with the model table's own error.
  if (auto entry = models::find_model(state.modelsDir, request.model); !entry) {
    return std::unexpected(std::move(entry.error()));
  }
  if (state.session || state.activeDownload || state.view.modelOperation) {
    return refuse(kModelBusyMessage);
  }
  // try_send does not wait; when the job is not accepted, nothing is marked and the request is
  // refused.
  if (!state.jobSender.try_send(DeleteModelJob{.model = request.model})) {
    return refuse(kModelWorkerBusyMessage);
  }
  // Set only after the job was accepted; both delete and download requests refuse while it is set.
  state.view.modelOperation = request.model;
  state.view.message = std::string(kDeletingModelMessage);
  return {};
}

CommandResult handle_download(RuntimeState& state, const protocol::Download& request) {
  if (auto entry = models::find_model(state.modelsDir, request.model); !entry) {
    return std::unexpected(std::move(entry.error()));
  }
  if (state.view.modelOperation) {
    return refuse(kDeletionPendingMessage);
  }
  if (state.activeDownload) {
    return refuse(kAlreadyDownloadingMessage);
  }
  if (!state.services.downloader) {
    return refuse(models::kDownloadInitMessage);
  }
  // No download runs, so every earlier download thread has sent its outcome and is ending:
  // joining them now keeps the list from growing and costs no wait worth the name.
  for (std::thread& finished : state.downloadThreads) {
    if (finished.joinable()) {
      finished.join();
    }
  }
  state.downloadThreads.clear();

  // The flag is shared between activeDownload and the thread, which passes it to download_model as
  // the cancel flag; the shared pointer keeps it alive even after the runtime resets
  // activeDownload.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  state.activeDownload = flag;
  state.view.downloadModel = request.model;
  state.view.downloadBytes = 0;
  // std::thread copies its arguments, so the thread owns its own sender, downloader pointer,
  // directory and model name; std::system_error is what std::thread throws when it cannot start a
  // thread.
  try {
    state.downloadThreads.emplace_back(model_download_thread, state.eventSender,
                                       state.services.downloader, state.modelsDir, request.model,
                                       std::move(flag));
  } catch (const std::system_error&) {
    // The system gave no thread: nothing runs, so nothing may say that it does.
    state.activeDownload.reset();
    state.view.downloadModel.reset();
    return refuse(models::kDownloadInitMessage);
  }
  return {};
}

CommandResult handle_save_credential(RuntimeState& state, protocol::SaveCredential& request) {
  // Built first so that every return below, refusals included, wipes the key.
  const KeyWiper wiper(request.key);
  if (state.session) {
    return refuse(kSaveKeyBusyMessage);
  }
  if (!state.services.secrets) {
    // With no store, an unknown provider still gets its own error before the general save refusal.
    if (auto name = speech::credential_target_name(request.provider); !name) {
      return std::unexpected(std::move(name.error()));
    }
    return refuse(speech::kCredentialSaveMessage);
  }
  if (auto written =
          speech::write_credential(*state.services.secrets, request.provider, request.key);
      !written) {
    return written;
  }
  refresh_credential_presence(state);
  // The speech status changes only when the changed provider is the selected model: yellow after a
  // save, gray after a delete.
  if (request.provider == state.view.document.settings.model) {
    state.view.stt =
        make_status(state, "yellow", kKeySavedReason, provider_label(request.provider));
  }
  state.view.message = std::string(kKeySavedMessage);
  return {};
}

CommandResult handle_delete_credential(RuntimeState& state,
                                       const protocol::DeleteCredential& request) {
  if (state.session) {
    return refuse(kDeleteKeyBusyMessage);
  }
  if (!state.services.secrets) {
    if (auto name = speech::credential_target_name(request.provider); !name) {
      return std::unexpected(std::move(name.error()));
    }
    return refuse(speech::kCredentialDeleteMessage);
  }
  if (auto deleted = speech::delete_credential(*state.services.secrets, request.provider);
      !deleted) {
    return deleted;
  }
  refresh_credential_presence(state);
  if (request.provider == state.view.document.settings.model) {
    state.view.stt = make_status(state, "gray", kNoKeyReason, provider_label(request.provider));
  }
  state.view.message = std::string(kKeyDeletedMessage);
  return {};
}

void model_download_thread(Sender<WorkerEvent> events,
                           std::shared_ptr<models::ModelDownloader> downloader,
                           std::filesystem::path models_dir, std::string model,
                           std::shared_ptr<std::atomic<bool>> cancel) {
  // Progress goes through try_send with its result ignored, so a progress event that is not
  // accepted is skipped, while the final outcome goes through send.
  auto result =
      downloader->download_model(models_dir, model, *cancel, [&events](std::uint64_t bytes) {
        (void)events.try_send(DownloadProgressEvent{.bytes = bytes});
      });
  // A runtime that is gone no longer wants the outcome.
  (void)events.send(DownloadFinishedEvent{.result = std::move(result)});
}

}  // namespace sayloom::runtime
