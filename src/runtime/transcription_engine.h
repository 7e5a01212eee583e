#pragma once

// The transcription worker's engine on the program's real speech code: local transcription with
// whisper.cpp on the one cached model, cloud transcription through Groq or Azure Speech with the
// API keys of the secret store, and the deletion of model files. src/app builds it and hands it
// to the runtime in Services.

#include <atomic>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/local_transcription.h"
#include "models/model_table.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"
#include "runtime/services.h"

namespace sayloom::runtime {

// Built on the thread that starts the runtime, then used by the transcription worker thread
// alone (it owns the cached model). The HTTPS client factory, the secret store and the file
// service are shared and safe on any thread.
class TranscriberSpeech final : public Transcriber {
 public:
  struct Parts {
    std::shared_ptr<platform::HttpClientFactory> http;
    std::shared_ptr<platform::SecretStore> secrets;
    std::shared_ptr<platform::FileSystem> files;
    // The cloud requests' client settings; tests shorten them.
    platform::HttpClientOptions cloudOptions;
    // The local models; tests pass a table with a small model whose size and digest they know.
    std::vector<models::ModelSpec> table;
  };

  // `parts` without cloudOptions or table filled in gets the program's own.
  static Parts program_parts(std::shared_ptr<platform::HttpClientFactory> http,
                             std::shared_ptr<platform::SecretStore> secrets,
                             std::shared_ptr<platform::FileSystem> files);

  explicit TranscriberSpeech(Parts parts) : parts_(std::move(parts)) {}

  std::expected<std::string, std::string> transcribe_local(const std::filesystem::path& models_dir,
                                                           std::string_view model,
                                                           std::span<const float> samples) override;
  std::expected<std::string, std::string> transcribe_cloud(
      const corvane::Settings& settings, std::span<const float> samples,
      const std::atomic<bool>& cancel) override;
  std::expected<void, std::string> delete_model_file(const std::filesystem::path& models_dir,
                                                     std::string_view model) override;
  void release_model() override { cached_.release(); }

  // The cached local model, for tests and diagnostics.
  const models::CachedModelSlot& cached_model() const { return cached_; }

 private:
  Parts parts_;
  models::CachedModelSlot cached_;
};

}  // namespace sayloom::runtime
