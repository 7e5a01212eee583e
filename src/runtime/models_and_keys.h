#pragma once

// The requests with which the settings screens manage the local speech models and the cloud
// API keys: delete a model, download a model, save a key, delete a key. The slow parts run
// elsewhere: a deletion on the transcription worker, a download on a thread of its own; both
// answer through the result channel, which on_transcription_result applies.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/command.h"
#include "runtime/channel.h"
#include "runtime/publish.h"
#include "runtime/runtime_state.h"
#include "runtime/transcription.h"

namespace sayloom::models {
class ModelDownloader;
}

namespace sayloom::runtime {

inline constexpr std::string_view kModelBusyMessage =
    "녹음·전사·다운로드·삭제가 끝난 뒤 모델을 삭제하세요.";
inline constexpr std::string_view kModelWorkerBusyMessage = "모델 워커가 사용 중입니다.";
inline constexpr std::string_view kDeletingModelMessage = "모델 메모리 해제 후 파일을 삭제합니다.";
inline constexpr std::string_view kDeletionPendingMessage = "모델 삭제 완료 후 다운로드하세요.";
inline constexpr std::string_view kAlreadyDownloadingMessage = "이미 다운로드 중입니다.";
inline constexpr std::string_view kSaveKeyBusyMessage = "녹음·전사를 마친 뒤 API 키를 변경하세요.";
inline constexpr std::string_view kDeleteKeyBusyMessage =
    "녹음·전사를 마친 뒤 API 키를 삭제하세요.";
inline constexpr std::string_view kKeySavedMessage =
    "API 키를 Windows 자격 증명 저장소에 저장했습니다.";
inline constexpr std::string_view kKeyDeletedMessage = "API 키를 삭제했습니다.";
inline constexpr std::string_view kKeySavedReason =
    "API 키 저장됨. 실제 전사는 아직 확인하지 않았습니다.";
inline constexpr std::string_view kNoKeyReason = "API 키가 없습니다.";

// Hands the deletion of a model file to the transcription worker, which frees its cached model
// first. Refused while a recording, a transcription, a download or another deletion runs.
CommandResult handle_delete_model(RuntimeState& state, const protocol::DeleteModel& request);

// Starts a download of the model on a thread of its own (an installed model is downloaded
// again). Refused while a deletion is pending or another download runs; a recording or a
// transcription does not hold it back.
CommandResult handle_download(RuntimeState& state, const protocol::Download& request);

// Stores the provider's key and refreshes which keys are present. The key is wiped from the
// request once stored or refused; it never reaches the view, the document or a message.
CommandResult handle_save_credential(RuntimeState& state, protocol::SaveCredential& request);

// Removes the provider's key (an absent key counts as removed) and refreshes which keys are
// present.
CommandResult handle_delete_credential(RuntimeState& state,
                                       const protocol::DeleteCredential& request);

// The body of a model download thread: one download, its progress offered to `events` without
// waiting, and its outcome sent waiting. The thread shares only `cancel` and the channel.
void model_download_thread(Sender<WorkerEvent> events,
                           std::shared_ptr<models::ModelDownloader> downloader,
                           std::filesystem::path models_dir, std::string model,
                           std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace sayloom::runtime
