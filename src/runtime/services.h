#pragma once

// What the runtime needs of its neighbours, as small interfaces: the microphone, the
// microphone test, the transcription engine of the transcription worker and the input-target
// tables. src/app builds them on the real audio, speech and target code; tests hand in the
// fakes of runtime/testing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "audio/capture.h"
#include "corvane/settings.h"
#include "corvane/slot.h"
#include "platform/secret_store.h"
#include "protocol/state_snapshot.h"
#include "runtime/clock.h"

namespace sayloom::models {
class ModelDownloader;
}

namespace sayloom::runtime {

// --- Microphone -----------------------------------------------------------------------------

// One open microphone capture: the running stream and the raw mono samples collected from it.
// Dropping it stops the stream and discards the samples. Runtime worker thread only.
class OpenCapture {
 public:
  virtual ~OpenCapture() = default;
  // Moves every waiting buffer into the collected samples and returns the levels of what it
  // took, or the capture's end message once the stream has ended.
  virtual std::expected<audio::CaptureLevels, std::string> drain_capture() = 0;
  // Pauses the stream, drains what is left and resamples the collected samples to 16 kHz. The
  // capture is finished afterwards; only dropping it is left.
  virtual audio::CapturedAudio finish_capture_resample() = 0;
  virtual std::uint64_t sample_count() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  virtual const std::string& device_name() const = 0;
};

// Opens the microphone chosen by the settings (the default input when `deviceId` is null).
// Runtime worker thread only.
class Microphones {
 public:
  virtual ~Microphones() = default;
  virtual std::expected<std::unique_ptr<OpenCapture>, std::string> open_microphone(
      const corvane::MicrophoneSettings& microphone, std::uint64_t max_seconds,
      std::int8_t gain_db) = 0;
};

// --- Microphone test ------------------------------------------------------------------------

struct MicTestNothing {};
struct MicTestProgress {
  double seconds = 0;
  float rms = 0;
  float peak = 0;
};
struct MicTestChanged {};
using MicTestTick = std::variant<MicTestNothing, MicTestProgress, MicTestChanged>;

// The five-second microphone test with its playback. Its published part is the view's
// `micTest`; reset() returns to the initial state (no test). Runtime worker thread only.
class MicTest {
 public:
  virtual ~MicTest() = default;
  virtual const protocol::MicTestSnapshot& published() const = 0;
  virtual void reset() = 0;
  virtual std::expected<void, std::string> start(std::string id,
                                                 const corvane::MicrophoneSettings& microphone) = 0;
  virtual std::expected<void, std::string> finish() = 0;
  virtual std::expected<void, std::string> play(std::int8_t gain_db) = 0;
  virtual void stop_playback() = 0;
  virtual MicTestTick tick() = 0;
};

// --- Transcription engine -------------------------------------------------------------------

// The work of the transcription worker thread: local and cloud transcription and the model
// file deletion. It owns the cached local model. Transcription worker thread only.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // The local model `model` on 16 kHz samples, loading it into the cache when needed.
  virtual std::expected<std::string, std::string> transcribe_local(
      const std::filesystem::path& models_dir, std::string_view model,
      std::span<const float> samples) = 0;
  // The cloud provider of `settings.model`; checks `cancel` before sending and after the reply.
  virtual std::expected<std::string, std::string> transcribe_cloud(
      const corvane::Settings& settings, std::span<const float> samples,
      const std::atomic<bool>& cancel) = 0;
  virtual std::expected<void, std::string> delete_model_file(
      const std::filesystem::path& models_dir, std::string_view model) = 0;
  // Frees the cached local model, if any.
  virtual void release_model() = 0;
};

// --- Input targets --------------------------------------------------------------------------

// What the runtime keeps of a live binding: the label (the slot's name after a registration),
// the description (the reason of a green status and a history entry's targetInfo) and the
// locator that finds the field again after a restart.
struct TargetBindingInfo {
  std::string label;
  std::string description;
  corvane::TargetLocator locator;
};

// One live target table: five optional bindings, index 0 to 4. Runtime worker thread only.
// Held while one request uses a target table (see TargetTable::limit_request).
class RequestLimit {
 public:
  virtual ~RequestLimit() = default;
};

class TargetTable {
 public:
  virtual ~TargetTable() = default;
  // Starts one limit, of the same three seconds each operation has, for all the calls to other
  // programs that the table makes until the returned object is dropped: a request that checks
  // a field and then looks for it again answers within one limit, not within the sum of two.
  virtual std::unique_ptr<RequestLimit> limit_request() = 0;
  // Binds `index` to the focused field while `generation` still equals `ticket`; returns the
  // label, or a message with nothing stored.
  virtual std::expected<std::string, std::string> register_focused_target(
      std::size_t index, const std::atomic<std::uint64_t>& generation, std::uint64_t ticket) = 0;
  // Tests the binding at `index`; returns its label or a message. Changes nothing.
  virtual std::expected<std::string, std::string> check_slot_target(std::size_t index) = 0;
  // Finds the field of `locator` again and binds it at `index`; returns the check's label.
  virtual std::expected<std::string, std::string> refind_target(
      std::size_t index, const corvane::TargetLocator& locator) = 0;
  // Types `text` into the field at `index`. `sent` is raised just before keys are handed to the
  // system: a failure with `sent` false means no key reached the target.
  virtual std::expected<void, std::string> deliver_text(
      std::size_t index, std::string_view text, const std::atomic<std::uint64_t>& generation,
      std::uint64_t ticket, bool& sent) = 0;
  // Empties the binding at `index`, releasing its element.
  virtual void clear_binding(std::size_t index) = 0;
  virtual std::optional<TargetBindingInfo> binding(std::size_t index) const = 0;
};

// Makes target tables. Runtime worker thread only.
class TargetTables {
 public:
  virtual ~TargetTables() = default;
  // A table with five empty bindings, or "Windows 접근성 초기화 실패" / "UI Automation 초기화
  // 실패".
  virtual std::expected<std::unique_ptr<TargetTable>, std::string> init_ui_automation() = 0;
};

// --- Together -------------------------------------------------------------------------------

// Everything the runtime worker is given besides the shell. The transcriber moves to the
// transcription worker thread; the rest stays on the runtime worker. A service left empty is
// treated as unavailable: no clock means the system's, no microphone test means no test, no
// target factory means no slot table, no transcriber means no transcription worker (every
// hand-over is then refused), and no secret store means no key can be read.
struct Services {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Microphones> microphones;
  std::shared_ptr<MicTest> micTest;
  std::shared_ptr<Transcriber> transcriber;
  std::shared_ptr<TargetTables> targets;
  // The cloud providers' API keys (speech/credentials.h reads and writes them).
  std::shared_ptr<platform::SecretStore> secrets;
  // Fetches model files on the download threads (models/download.h); none refuses downloads.
  std::shared_ptr<models::ModelDownloader> downloader;
};

}  // namespace sayloom::runtime
