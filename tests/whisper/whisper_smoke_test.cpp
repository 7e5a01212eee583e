// Checks the whisper.cpp build the way the local transcription uses it: a model loaded without
// state, a separate state, a greedy transcription of 16 kHz mono samples, the segments read back,
// and everything freed (the sanitizer builds catch leaks and bad accesses on these paths).
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ggml.h"
#include "whisper.h"

namespace {

constexpr char kTestModelSha256[] =
    "c486fb9f14a28b1c1dc252741a431646cc573450c900b9d9c406e10294aa01e6";
constexpr int kSampleRate = 16000;

std::filesystem::path test_model_path() {
  return std::filesystem::path(SAYLOOM_TEST_DATA_DIR) / "for-tests-ggml-tiny.bin";
}

std::vector<char> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sha256_hex(const std::vector<char>& bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

struct ContextFree {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
struct StateFree {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using ContextPtr = std::unique_ptr<whisper_context, ContextFree>;
using StatePtr = std::unique_ptr<whisper_state, StateFree>;

void discard_log(ggml_log_level, const char*, void*) {}

// whisper.cpp and ggml log every load and run to stderr; the test output stays readable without.
class WhisperSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    whisper_log_set(&discard_log, nullptr);
    ggml_log_set(&discard_log, nullptr);
  }

  static ContextPtr load(const std::filesystem::path& path) {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    params.dtw_token_timestamps = false;
    return ContextPtr(whisper_init_from_file_with_params_no_state(path.c_str(), params));
  }
};

// Faint noise at whisper.cpp's sample rate: audio to process, nothing to recognise.
std::vector<float> quiet_noise(double seconds) {
  std::mt19937 generator(20240611);
  std::uniform_real_distribution<float> amplitude(-0.01f, 0.01f);
  std::vector<float> samples(static_cast<std::size_t>(seconds * kSampleRate));
  for (float& sample : samples) {
    sample = amplitude(generator);
  }
  return samples;
}

TEST_F(WhisperSmokeTest, TestModelMatchesItsPinnedDigest) {
  const std::vector<char> bytes = read_file(test_model_path());
  ASSERT_EQ(bytes.size(), 575451u) << test_model_path();
  EXPECT_EQ(sha256_hex(bytes), kTestModelSha256);
}

TEST_F(WhisperSmokeTest, TranscribesQuietNoiseAndFreesEverything) {
  ContextPtr ctx = load(test_model_path());
  ASSERT_NE(ctx, nullptr) << "could not load " << test_model_path();
  StatePtr state(whisper_init_state(ctx.get()));
  ASSERT_NE(state, nullptr);

  const std::vector<float> samples = quiet_noise(3.0);
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.print_special = false;
  ASSERT_EQ(whisper_full_with_state(ctx.get(), state.get(), params, samples.data(),
                                    static_cast<int>(samples.size())),
            0);
  const int segments = whisper_full_n_segments_from_state(state.get());
  ASSERT_GE(segments, 0);
  std::string text;
  for (int i = 0; i < segments; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
    ASSERT_NE(segment, nullptr);
    text += segment;
  }
  // The test model has no weights, so there is nothing it could recognise.
  EXPECT_EQ(text, "");
}

// A model file that is missing or not a whisper model must fail to load cleanly, not crash.
// whisper.cpp does not notice a file cut short after its magic number (its reader ignores short
// reads and keeps the default hyper-parameters), so only the digest check before loading can
// catch a truncated download; such files are not among these cases.
TEST_F(WhisperSmokeTest, RefusesFilesThatAreNoModel) {
  char dir_template[] = "/tmp/sayloom-whisper-test.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;

  struct Case {
    const char* name;
    std::vector<char> bytes;
    bool create;
  };
  const Case cases[] = {
      {"missing", {}, false},
      {"empty", {}, true},
      {"wrong-magic", std::vector<char>(4096, '\0'), true},
      {"text", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l', '\n'}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / c.name;
    if (c.create) {
      std::ofstream(path, std::ios::binary).write(c.bytes.data(), std::ssize(c.bytes));
    }
    EXPECT_EQ(load(path), nullptr);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
