#pragma once

// Downloading a model file from the pinned revision of the public model repository, and
// deleting a model file. A download streams the body into a temporary file of the models folder
// while digesting it, proves size and digest against the model table, flushes the file to disk
// and only then moves it over the model file in one step, so a reader never sees a partial model.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "models/model_table.h"
#include "platform/file_system.h"
#include "platform/http_client.h"

namespace sayloom::models {

// The public whisper.cpp model repository; files are fetched at one fixed revision so that the
// table's sizes and digests stay true.
inline constexpr std::string_view kModelRepositoryAddress =
    "https://huggingface.co/ggerganov/whisper.cpp";
inline constexpr std::string_view kModelRevision = "5359861c739e955e79d9a303bcbc70fb988958b1";

inline constexpr std::string_view kModelsFolderMessage = "모델 폴더 생성 실패";
inline constexpr std::string_view kDownloadInitMessage = "다운로드 초기화 실패";
inline constexpr std::string_view kDownloadConnectMessage =
    "모델 다운로드 연결 실패. 인터넷을 확인한 뒤 다시 시도하세요.";
inline constexpr std::string_view kDownloadBrokenMessage = "모델 다운로드 중 연결이 끊겼습니다.";
inline constexpr std::string_view kDownloadCancelledMessage = "모델 다운로드를 취소했습니다.";
inline constexpr std::string_view kTempFileMessage = "모델 임시 파일 생성 실패";
inline constexpr std::string_view kDownloadWriteMessage =
    "모델 저장 실패. 디스크 여유를 확인하세요.";
inline constexpr std::string_view kSizeCheckMessage = "모델 크기 검증 실패";
inline constexpr std::string_view kDigestCheckMessage =
    "모델 해시 검증 실패. 임시 파일을 폐기했습니다.";
inline constexpr std::string_view kSyncMessage = "모델 파일 동기화 실패";
inline constexpr std::string_view kDeleteModelMessage =
    "모델 파일 삭제 실패. 사용 중인 프로그램과 파일 권한을 확인하세요.";

// Reports of a running download must be more than this far apart.
inline constexpr std::chrono::milliseconds kProgressInterval{200};

// The address of a model file: the repository, "/resolve/", the revision, "/ggml-" + id + ".bin".
std::string model_download_url(std::string_view repository, std::string_view model_id);

// The temporary file of a download: the models folder joined with id + ".download".
std::filesystem::path model_download_temp_path(const std::filesystem::path& models_folder,
                                               std::string_view model_id);

// Receives the byte count of a running download. It must not block: the runtime offers the
// count to its result channel and drops it when the channel is full.
using DownloadProgress = std::function<void(std::uint64_t bytes)>;

// Fetches model files. download_model() runs on a model download thread; one instance may serve
// several downloads one after the other (each builds its own HTTPS client). Shared by the
// runtime worker, which hands it to each download thread.
class ModelDownloader {
 public:
  // `table` replaces the built-in model table; only tests pass one, with a small model whose
  // size and digest they know.
  ModelDownloader(std::shared_ptr<platform::HttpClientFactory> http,
                  std::shared_ptr<platform::FileSystem> files,
                  std::string repository = std::string(kModelRepositoryAddress),
                  std::span<const ModelSpec> table = builtin_models());

  // Downloads `model_id` into the models folder. Reports progress (bytes so far) more than
  // kProgressInterval apart and once more with the full count after success; stops at the next
  // piece of the body once `cancel` is raised. Returns success or the user's message.
  std::expected<void, std::string> download_model(const std::filesystem::path& models_folder,
                                                  std::string_view model_id,
                                                  const std::atomic<bool>& cancel,
                                                  const DownloadProgress& progress) const;

 private:
  std::shared_ptr<platform::HttpClientFactory> http_;
  std::shared_ptr<platform::FileSystem> files_;
  std::string repository_;
  std::span<const ModelSpec> table_;
};

// Deletes the model's file (the models folder joined with "ggml-" + id + ".bin"); a file that is
// not there counts as deleted. The folder, a leftover ".download" file and other files stay.
// Runs on the transcription worker thread after it has released its cached model.
std::expected<void, std::string> delete_model_file(
    platform::FileSystem& files, const std::filesystem::path& models_folder,
    std::string_view model_id, std::span<const ModelSpec> table = builtin_models());

}  // namespace sayloom::models
