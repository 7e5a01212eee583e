/*
 * Implements the Transcriber interface by forwarding to the models and speech code. Local
 * transcription runs on the object's own cached model slot and its model table. Cloud
 * transcription uses the shared HTTP factory and secret store with the stored cloud options. Model
 * deletion goes through the file service. When one of these services is missing, a call returns
 * that module's fixed error message instead of dereferencing it.
 */
#include "runtime/transcription_engine.h"

#include <utility>

#include "models/download.h"
#include "speech/cloud.h"

namespace sayloom::runtime {

// Copies the built-in table into an owned vector and takes the program's cloud HTTP options.
TranscriberSpeech::Parts TranscriberSpeech::program_parts(
    std::shared_ptr<platform::HttpClientFactory> http,
    std::shared_ptr<platform::SecretStore> secrets, std::shared_ptr<platform::FileSystem> files) {
  const std::span<const models::ModelSpec> table = models::builtin_models();
  return Parts{
      .http = std::move(http),
      .secrets = std::move(secrets),
      .files = std::move(files),
      .cloudOptions = speech::cloud_http_options(),
      .table = std::vector<models::ModelSpec>(table.begin(), table.end()),
  };
}

std::expected<std::string, std::string> TranscriberSpeech::transcribe_local(
    const std::filesystem::path& models_dir, std::string_view model,
    std::span<const float> samples) {
  // Passing cached_ lets a model loaded once be reused until release_model frees it.
  return models::transcribe_local(models_dir, model, samples, cached_, parts_.table);
}

std::expected<std::string, std::string> TranscriberSpeech::transcribe_cloud(
    const corvane::Settings& settings, std::span<const float> samples,
    const std::atomic<bool>& cancel) {
  // Both services are checked before anything is dereferenced.
  if (!parts_.http || !parts_.secrets) {
    // A program built without a network client or a key store cannot reach any provider.
    return std::unexpected(std::string(speech::kClientInitMessage));
  }
  // The services are assembled anew for each call from the stored parts.
  const speech::CloudServices services{
      .http = *parts_.http,
      .secrets = *parts_.secrets,
      .http_options = parts_.cloudOptions,
  };
  return speech::transcribe_cloud(services, settings, samples, cancel);
}

std::expected<void, std::string> TranscriberSpeech::delete_model_file(
    const std::filesystem::path& models_dir, std::string_view model) {
  if (!parts_.files) {
    return std::unexpected(std::string(models::kDeleteModelMessage));
  }
  return models::delete_model_file(*parts_.files, models_dir, model, parts_.table);
}

}  // namespace sayloom::runtime
