#include "models/download.h"

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "models/sha256.h"
#include "store/store.h"

namespace sayloom::models {
namespace {

// The connection may take this long to be set up; once it stands, waiting for the reply's head
// and each wait for more of the body may take the operation time. A large model on a slow line
// may take hours in all, so the whole download has no limit of its own.
constexpr std::chrono::seconds kConnectTimeout{20};
constexpr std::chrono::seconds kOperationTimeout{7'200};
constexpr int kMaxRedirects = 10;

std::unexpected<std::string> failure(std::string_view message) {
  return std::unexpected(std::string(message));
}

// The body's way into the temporary file. Lives on the download thread for one download.
class BodySink {
 public:
  BodySink(platform::FileSystem& files, std::filesystem::path temp_path, std::uint64_t expected,
           const std::atomic<bool>& cancel, const DownloadProgress& progress)
      : files_(files),
        temp_path_(std::move(temp_path)),
        expected_(expected),
        cancel_(cancel),
        progress_(progress) {}

  // The final head: statuses from 400 to 599 end the download before any file is made.
  bool on_head(int status) {
    if (status >= 400 && status <= 599) {
      error_ = kDownloadConnectMessage;
      return false;
    }
    auto created = files_.create_file(temp_path_);
    if (!created) {
      error_ = kTempFileMessage;
      return false;
    }
    file_ = std::move(*created);
    last_report_ = std::chrono::steady_clock::now();
    // A cancel that came while the head was awaited ends the download before the first read.
    if (cancel_.load()) {
      error_ = kDownloadCancelledMessage;
      return false;
    }
    return true;
  }

  bool on_body(std::string_view piece) {
    if (cancel_.load()) {
      error_ = kDownloadCancelledMessage;
      return false;
    }
    if (piece.size() > expected_ - count_) {
      // Nothing of this piece is written: the file never holds more than the model's size.
      error_ = kSizeCheckMessage;
      return false;
    }
    count_ += piece.size();
    if (!file_->write(piece)) {
      error_ = kDownloadWriteMessage;
      return false;
    }
    if (!digest_.update(piece)) {
      error_ = kDigestCheckMessage;
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report_ > kProgressInterval) {
      progress_(count_);
      last_report_ = now;
    }
    return true;
  }

  bool init_digest() { return digest_.init(); }
  std::optional<std::string> finish_digest() { return digest_.finish(); }
  platform::WritableFile* file() { return file_.get(); }
  std::uint64_t count() const { return count_; }
  std::optional<std::string_view> error() const { return error_; }

  // Closes and removes the temporary file after a failure; errors here change nothing for the
  // user, who is already told why the download failed.
  void discard() {
    if (file_) {
      (void)file_->close();
      file_.reset();
      (void)files_.remove_file(temp_path_);
    }
  }

 private:
  platform::FileSystem& files_;
  std::filesystem::path temp_path_;
  std::uint64_t expected_;
  const std::atomic<bool>& cancel_;
  const DownloadProgress& progress_;
  std::unique_ptr<platform::WritableFile> file_;
  Sha256 digest_;
  std::uint64_t count_ = 0;
  std::chrono::steady_clock::time_point last_report_;
  std::optional<std::string_view> error_;
};

}  // namespace

std::string model_download_url(std::string_view repository, std::string_view model_id) {
  std::string url(repository);
  url += "/resolve/";
  url += kModelRevision;
  url += "/ggml-";
  url += model_id;
  url += ".bin";
  return url;
}

std::filesystem::path model_download_temp_path(const std::filesystem::path& models_folder,
                                               std::string_view model_id) {
  return models_folder / (std::string(model_id) + ".download");
}

ModelDownloader::ModelDownloader(std::shared_ptr<platform::HttpClientFactory> http,
                                 std::shared_ptr<platform::FileSystem> files,
                                 std::string repository, std::span<const ModelSpec> table)
    : http_(std::move(http)),
      files_(std::move(files)),
      repository_(std::move(repository)),
      table_(table) {}

std::expected<void, std::string> ModelDownloader::download_model(
    const std::filesystem::path& models_folder, std::string_view model_id,
    const std::atomic<bool>& cancel, const DownloadProgress& progress) const {
  auto entry = find_model(models_folder, model_id, table_);
  if (!entry) {
    return std::unexpected(std::move(entry.error()));
  }
  if (!files_ || !files_->create_directories(models_folder, 0700)) {
    return failure(kModelsFolderMessage);
  }
  if (!http_) {
    return failure(kDownloadInitMessage);
  }
  auto client = http_->create_client(platform::HttpClientOptions{
      .connect_timeout = kConnectTimeout,
      .operation_timeout = kOperationTimeout,
      .total_timeout = std::nullopt,
      .max_redirects = kMaxRedirects,
  });
  if (!client) {
    return failure(kDownloadInitMessage);
  }

  const std::filesystem::path temp_path = model_download_temp_path(models_folder, model_id);
  BodySink sink(*files_, temp_path, entry->bytes, cancel, progress);
  if (!sink.init_digest()) {
    return failure(kDownloadInitMessage);
  }
  platform::HttpRequest request;
  request.method = "GET";
  request.url = model_download_url(repository_, model_id);
  // The size is proved piece by piece in the sink; the client's own cap only has to stay out
  // of its way.
  request.max_body_bytes = static_cast<std::size_t>(-1);
  request.on_head = [&sink](int status) { return sink.on_head(status); };
  request.on_body = [&sink](std::string_view piece) { return sink.on_body(piece); };
  // Also ends a transfer that waits on a silent server, where no piece would come to check.
  request.cancel = &cancel;

  const platform::HttpResponse response = (*client)->send(request);
  if (!response.ok()) {
    const bool file_made = sink.file() != nullptr;
    sink.discard();
    if (auto error = sink.error()) {
      return failure(*error);
    }
    if (response.error == platform::HttpErrorKind::kCancelled) {
      return failure(kDownloadCancelledMessage);
    }
    // Before the file exists the reply's head never came: the connection failed.
    return failure(file_made ? kDownloadBrokenMessage : kDownloadConnectMessage);
  }
  if (!sink.file()) {
    // A reply without a head to act on cannot happen with a working client; treat it as a
    // failed connection rather than report success.
    return failure(kDownloadConnectMessage);
  }
  const std::optional<std::string> digest = sink.finish_digest();
  if (sink.count() != entry->bytes || !digest || *digest != entry->sha256) {
    sink.discard();
    return failure(kDigestCheckMessage);
  }
  if (!sink.file()->sync()) {
    sink.discard();
    return failure(kSyncMessage);
  }
  // A failed close may mean data never reached the disk; it is as bad as a failed flush.
  if (!sink.file()->close()) {
    sink.discard();
    return failure(kSyncMessage);
  }
  if (auto replaced =
          store::replace_file(*files_, temp_path, model_file_path(models_folder, model_id));
      !replaced) {
    return std::unexpected(std::move(replaced.error()));
  }
  progress(sink.count());
  return {};
}

std::expected<void, std::string> delete_model_file(platform::FileSystem& files,
                                                   const std::filesystem::path& models_folder,
                                                   std::string_view model_id,
                                                   std::span<const ModelSpec> table) {
  auto entry = find_model(models_folder, model_id, table);
  if (!entry) {
    return std::unexpected(std::move(entry.error()));
  }
  auto removed = files.remove_file(model_file_path(models_folder, model_id));
  if (!removed && removed.error().kind != platform::FileErrorKind::kNotFound) {
    return failure(kDeleteModelMessage);
  }
  return {};
}

}  // namespace sayloom::models
