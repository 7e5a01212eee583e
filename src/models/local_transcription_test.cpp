/*
 * Runs transcribe_local against a temporary models folder holding two copies of one test model,
 * under the ids "tiny" and "tiny2", with a table of its own so the built-in models are never read.
 * The tests read the slot's model_id and loads counter to show when a model was loaded, kept or
 * dropped. They compare each exact user message, so a failure shows which check refused the job.
 */
#include "models/local_transcription.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "models/sha256.h"

namespace sayloom::models {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTestModelBytes = 575'451;
constexpr std::string_view kTestModelSha256 =
    "c486fb9f14a28b1c1dc252741a431646cc573450c900b9d9c406e10294aa01e6";

// Half a second of a quiet tone: long and loud enough for the recording checks.
std::vector<float> tone(std::size_t samples = 8000) {
  std::vector<float> x(samples);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // A step of 0.17 radians per sample at 16 kHz gives a tone of about 433 Hz (16000 × 0.17 /
    // 2π).
    x[i] = 0.3f * std::sin(static_cast<float>(i) * 0.17f);
  }
  return x;
}

class LocalTranscriptionTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name make the folder unique, so tests and concurrent runs never
    // share model files.
    folder_ = fs::path(testing::TempDir()) /
              ("local_models_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that stopped before TearDown.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Both ids get copies of the same file, so one size and digest in the table fit both.
    fs::copy_file(SAYLOOM_TEST_MODEL, folder_ / "ggml-tiny.bin");
    fs::copy_file(SAYLOOM_TEST_MODEL, folder_ / "ggml-tiny2.bin");
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::expected<std::string, std::string> transcribe(std::string_view id,
                                                     const std::vector<float>& samples) {
    return transcribe_local(folder_, id, samples, slot_, table_);
  }

  fs::path folder_;
  CachedModelSlot slot_;
  // "absent" never gets a file. ReportsAFileTheLibraryCannotLoad gives "broken" a file and
  // replaces its digest.
  std::vector<ModelSpec> table_ = {
      {"tiny", kTestModelBytes, kTestModelSha256},
      {"tiny2", kTestModelBytes, kTestModelSha256},
      {"absent", kTestModelBytes, kTestModelSha256},
      {"broken", 4, "1f2ec8a1a9c6e39d6b0c6d9e6d1d5e1b6e5f2d1c4a9a7b8c9d0e1f2a3b4c5d6e"},
  };
};

TEST_F(LocalTranscriptionTest, LoadsAModelOnceAndAgainOnlyAfterItsRelease) {
  auto first = transcribe("tiny", tone());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "");  // the test model has no weights: it runs but recognises nothing
  EXPECT_EQ(slot_.loads(), 1u);
  EXPECT_EQ(slot_.model_id(), "tiny");

  // Recordings not worth a model are refused before the slot is touched, even for another id.
  auto too_short = transcribe("tiny2", tone(1599));
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error(), "녹음이 너무 짧습니다. 한 문장 이상 말해 주세요.");
  auto silent = transcribe("tiny2", std::vector<float>(16000, 0.0f));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "음성을 감지하지 못했습니다. 마이크와 입력 음량을 확인하세요.");
  // Neither refusal released the cached model, even though both asked for "tiny2".
  EXPECT_EQ(slot_.model_id(), "tiny");

  // The file may change on disk meanwhile; a cached model does not look at it again.
  fs::remove(folder_ / "ggml-tiny.bin");
  // Succeeds with the file gone, because a cache hit skips the digest check and the load.
  ASSERT_TRUE(transcribe("tiny", tone()));
  EXPECT_EQ(slot_.loads(), 1u);

  slot_.release();
  EXPECT_EQ(slot_.model_id(), std::nullopt);
  auto after_release = transcribe("tiny", tone());
  ASSERT_FALSE(after_release);
  // With the slot empty the deleted file is looked for again, and opening it fails. loads stays 1
  // because nothing got as far as a load.
  EXPECT_EQ(after_release.error(), "모델을 먼저 다운로드하세요.");
  EXPECT_EQ(slot_.loads(), 1u);
}

TEST_F(LocalTranscriptionTest, ReleasesTheOtherModelBeforeLoading) {
  ASSERT_TRUE(transcribe("tiny", tone()));
  // A different id releases "tiny" and loads "tiny2", so the counter reaches 2.
  ASSERT_TRUE(transcribe("tiny2", tone()));
  EXPECT_EQ(slot_.model_id(), "tiny2");
  EXPECT_EQ(slot_.loads(), 2u);

  // A model that cannot be found still costs the cached one its place.
  auto absent = transcribe("absent", tone());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "모델을 먼저 다운로드하세요.");
  // The slot was emptied before the missing file was found, so nothing is cached now.
  EXPECT_EQ(slot_.model_id(), std::nullopt);
}

TEST_F(LocalTranscriptionTest, RefusesAModelFileThatIsNotThePublishedOne) {
  struct Case {
    std::string id;
    std::function<void()> prepare;
    std::string message;
  };
  // The cases run in order on one fixture, so each prepare's change to the folder stays for the
  // later cases. Ids that differ from a table id in case or spacing fail the exact lookup.
  const Case cases[] = {
      {"Tiny", [] {}, "허용하지 않은 모델입니다."},
      {"tiny ", [] {}, "허용하지 않은 모델입니다."},
      {"groq", [] {}, "허용하지 않은 모델입니다."},
      {"absent", [] {}, "모델을 먼저 다운로드하세요."},
      {"tiny",
       [this] {
         // One flipped byte in the middle of the file.
         std::fstream file(folder_ / "ggml-tiny.bin",
                           std::ios::in | std::ios::out | std::ios::binary);
         // 300'000 lies inside the file's 575'451 bytes.
         file.seekg(300'000);
         char byte = 0;
         file.read(&byte, 1);
         file.seekp(300'000);
         // XOR with 1 flips the lowest bit, so the byte always changes.
         byte = static_cast<char>(byte ^ 0x01);
         file.write(&byte, 1);
       },
       "모델 무결성 검사 실패. 모델을 다시 다운로드하세요."},
      {"tiny2",
       [this] {
         fs::remove(folder_ / "ggml-tiny2.bin");
         // The test expects the read-failure message, so sha256_file reports an error other than
         // kOpen for a directory.
         fs::create_directory(folder_ / "ggml-tiny2.bin");
       },
       "모델 읽기 실패"},
  };
  for (const Case& c : cases) {
    c.prepare();
    auto result = transcribe(c.id, tone());
    ASSERT_FALSE(result) << c.id;
    EXPECT_EQ(result.error(), c.message) << c.id;
    EXPECT_EQ(slot_.model_id(), std::nullopt);
    // No case gets past the digest check, so the counter stays at 0 throughout.
    EXPECT_EQ(slot_.loads(), 0u);
  }
}

TEST_F(LocalTranscriptionTest, ReportsAFileTheLibraryCannotLoad) {
  // The right digest for a file that is no model at all.
  const std::string junk = "junk";
  // "junk" is 4 bytes, which matches the entry's size, though the load path checks only the
  // digest.
  std::ofstream(folder_ / "ggml-broken.bin", std::ios::binary) << junk;
  const std::string digest = sha256_hex(junk);
  // With the digest made right, only the library's own parse of the file can fail.
  table_[3].sha256 = digest;
  auto result = transcribe("broken", tone());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "모델 로드 실패. 메모리와 모델 파일을 확인하세요.");
  EXPECT_EQ(slot_.model_id(), std::nullopt);
}

TEST(TranscriptionThreadsTest, UsesAtMostEightThreads) {
  // The result is hardware_concurrency capped at 8, or 4 when that reports 0, so the bounds hold
  // on any machine.
  const int threads = transcription_threads();
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, 8);
}

}  // namespace
}  // namespace sayloom::models
