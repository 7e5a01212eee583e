#include "models/local_transcription.h"

#include <whisper.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "corvane/text.h"
#include "models/sha256.h"
#include "speech/recording.h"

namespace sayloom::models {
namespace {

constexpr std::string_view kTooShortMessage = "녹음이 너무 짧습니다. 한 문장 이상 말해 주세요.";
constexpr std::string_view kSilentMessage =
    "음성을 감지하지 못했습니다. 마이크와 입력 음량을 확인하세요.";
constexpr std::string_view kNotDownloadedMessage = "모델을 먼저 다운로드하세요.";
constexpr std::string_view kReadFailedMessage = "모델 읽기 실패";
constexpr std::string_view kDigestMismatchMessage =
    "모델 무결성 검사 실패. 모델을 다시 다운로드하세요.";
constexpr std::string_view kPathMessage = "모델 경로 변환 실패";
constexpr std::string_view kLoadMessage = "모델 로드 실패. 메모리와 모델 파일을 확인하세요.";
constexpr std::string_view kStateMessage = "전사 상태 생성 실패";
constexpr std::string_view kRecognitionMessage = "로컬 전사 실패. 녹음한 내용을 다시 확인하세요.";
constexpr std::string_view kTextMessage = "전사 문자 변환 실패";

constexpr std::size_t kDtwWorkingMemory = std::size_t{128} << 20;

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

// whisper.cpp and ggml write progress and diagnostics to standard error by default; the
// program reports through its own messages only.
void silence_whisper_logging() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); });
}

whisper_context_params context_parameters() {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_aheads = whisper_aheads{0, nullptr};
  params.dtw_mem_size = kDtwWorkingMemory;
  return params;
}

whisper_full_params decoding_parameters() {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.language = "ko";
  params.detect_language = false;
  params.translate = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.n_threads = transcription_threads();
  return params;
}

// A decoding state with its own reference to the context, so that releasing the slot while a
// state exists never frees the context under it.
struct DecodingState {
  std::shared_ptr<whisper_context> context;
  whisper_state* state = nullptr;

  ~DecodingState() {
    if (state != nullptr) {
      whisper_free_state(state);
    }
  }
};

}  // namespace

int transcription_threads() {
  const unsigned reported = std::thread::hardware_concurrency();
  if (reported == 0) {
    return 4;
  }
  return static_cast<int>(std::min(reported, 8u));
}

std::expected<void, std::string> check_model_file(const std::filesystem::path& file,
                                                  std::string_view sha256) {
  std::expected<std::string, DigestError> digest = sha256_file(file);
  if (!digest) {
    return fail(digest.error() == DigestError::kOpen ? kNotDownloadedMessage : kReadFailedMessage);
  }
  if (*digest != sha256) {
    return fail(kDigestMismatchMessage);
  }
  return {};
}

std::expected<std::string, std::string> transcribe_local(const std::filesystem::path& models_folder,
                                                         std::string_view model_id,
                                                         std::span<const float> samples,
                                                         CachedModelSlot& slot,
                                                         std::span<const ModelSpec> table) {
  // 1. Not worth a model: the slot stays as it is.
  switch (speech::check_recording(samples)) {
    case speech::RecordingCheck::kTooShort:
      return fail(kTooShortMessage);
    case speech::RecordingCheck::kSilent:
      return fail(kSilentMessage);
    case speech::RecordingCheck::kAccepted:
      break;
  }

  // 2-3. A hit skips the file entirely; a miss first lets go of the other model, so that any
  // failure below leaves the slot empty.
  if (slot.get() == nullptr || slot.get()->id != model_id) {
    slot.release();

    // 4. The id must be in the table; whether the file is there is decided by the digest.
    std::expected<ModelEntry, std::string> entry = find_model(models_folder, model_id, table);
    if (!entry) {
      return std::unexpected(entry.error());
    }

    // 5-6. The file must be the published one.
    const std::filesystem::path file = model_file_path(models_folder, model_id);
    if (auto checked = check_model_file(file, entry->sha256); !checked) {
      return std::unexpected(checked.error());
    }

    // 7. The library takes the path as UTF-8 text.
    const std::string path = file.string();
    if (!corvane::is_valid_utf8(path)) {
      return fail(kPathMessage);
    }

    // 8. Load; from here on the model stays cached whatever happens to this job.
    silence_whisper_logging();
    whisper_context* context =
        whisper_init_from_file_with_params_no_state(path.c_str(), context_parameters());
    if (context == nullptr) {
      return fail(kLoadMessage);
    }
    slot.hold(CachedModel{std::string(model_id),
                          std::shared_ptr<whisper_context>(context, &whisper_free)});
  }

  // 9. A decoding state for this job only.
  DecodingState decoding;
  decoding.context = slot.get()->context;
  decoding.state = whisper_init_state(decoding.context.get());
  if (decoding.state == nullptr) {
    return fail(kStateMessage);
  }

  // 10-11. Recordings are capped far below the library's int count.
  if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      whisper_full_with_state(decoding.context.get(), decoding.state, decoding_parameters(),
                              samples.data(), static_cast<int>(samples.size())) != 0) {
    return fail(kRecognitionMessage);
  }

  // 12. The segments' texts, joined as they are.
  std::string text;
  const int segments = whisper_full_n_segments_from_state(decoding.state);
  for (int i = 0; i < segments; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(decoding.state, i);
    if (segment == nullptr || !corvane::is_valid_utf8(segment)) {
      return fail(kTextMessage);
    }
    text += segment;
  }

  // 13.
  return std::string(corvane::trim_white_space(text));
}

}  // namespace sayloom::models
