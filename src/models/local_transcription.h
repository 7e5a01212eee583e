#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/model_table.h"

struct whisper_context;

namespace sayloom::models {

// The one local model the transcription worker keeps loaded between jobs: its id and the
// whisper.cpp context. The context is shared with the decoding state of a running job and
// freed when the last of them lets go.
struct CachedModel {
  std::string id;
  std::shared_ptr<whisper_context> context;
};

// The worker's slot for that model: empty or holding the model of one id.
// Transcription worker thread only.
class CachedModelSlot {
 public:
  CachedModelSlot() = default;
  CachedModelSlot(const CachedModelSlot&) = delete;
  CachedModelSlot& operator=(const CachedModelSlot&) = delete;

  // The id of the loaded model, or nullopt when the slot is empty.
  std::optional<std::string> model_id() const {
    return model_ ? std::optional<std::string>(model_->id) : std::nullopt;
  }
  // Empties the slot: when the transcription worker has waited its idle time without a job,
  // before a cloud job or a model deletion, on a release request and when the worker ends.
  void release() { model_.reset(); }
  // How many times a model file was digested and loaded into this slot.
  std::uint64_t loads() const { return loads_; }

  // The loaded model, or nullptr. Used by transcribe_local.
  const CachedModel* get() const { return model_ ? &*model_ : nullptr; }
  // Keeps a freshly loaded model. Used by transcribe_local.
  void hold(CachedModel model) {
    model_ = std::move(model);
    ++loads_;
  }

 private:
  std::optional<CachedModel> model_;
  std::uint64_t loads_ = 0;
};

// Turns a 16 kHz recording (gain applied, clamped) into Korean text with the local model
// `model_id`, reusing the slot's model when it holds that id and otherwise checking the model
// file's SHA-256 and loading it into the slot. Returns the text (possibly empty) or one user
// message. Runs to its end once started. `table` is for tests; the program uses the built-in
// one. Transcription worker thread only.
std::expected<std::string, std::string> transcribe_local(
    const std::filesystem::path& models_folder, std::string_view model_id,
    std::span<const float> samples, CachedModelSlot& slot,
    std::span<const ModelSpec> table = builtin_models());

// The checks made before a model file is loaded: it can be opened and read, and its SHA-256 is
// `sha256`. Returns the user message of the first that fails.
std::expected<void, std::string> check_model_file(const std::filesystem::path& file,
                                                  std::string_view sha256);

// The number of threads the recognition runs on: the processors the system reports, at most
// 8, or 4 when it reports none.
int transcription_threads();

}  // namespace sayloom::models
