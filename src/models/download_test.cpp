/*
 * Tests model download and deletion against a real temporary folder. Files go through a
 * fault-injecting file system layered over the POSIX one, and a fake HTTP factory supplies each
 * reply through `respond` and records every request. The fixture's table gives "small" exactly
 * `kContent`'s size and SHA-256, so a full `kContent` body passes every check. Each failure case
 * changes one thing before `download()`. It then checks the message, whether a request went out,
 * whether a temporary file remains, that an installed model is untouched, and that no progress was
 * reported.
 */
#include "models/download.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/sha256.h"
#include "platform/linux/file_system_posix.h"
#include "platform/testing/fake_http_client.h"
#include "platform/testing/fault_injecting_file_system.h"
#include "platform/testing/temp_folder.h"
#include "store/store.h"

namespace sayloom::models {
namespace {

using platform::FakeHttpClientFactory;
using platform::FakeReply;
using platform::HttpErrorKind;
using platform::testing::FileFault;
using platform::testing::FileOp;
using platform::testing::read_all;
using platform::testing::write_all;

// Its size and digest go into the fixture's table, so a single changed, missing or extra byte
// fails verification.
const std::string kContent = "a small stand-in for a model file, with known size and digest";

// Test thread only.
struct DownloadFixture {
  // The initializers follow declaration order: `digest` before `table`, which uses it; `posix`
  // before `files`, which wraps it; and both fakes before `downloader`, which keeps them.
  DownloadFixture()
      : digest(sha256_hex(kContent)),
        table{ModelSpec{"small", kContent.size(), digest},
              ModelSpec{"large-v3-turbo", 1'000'000, std::string_view(digest)}},
        files(std::make_shared<platform::testing::FaultInjectingFileSystem>(posix)),
        http(std::make_shared<FakeHttpClientFactory>()),
        downloader(http, files, "https://test.sayloom.invalid/models/whisper.cpp", table) {}

  // The progress callback appends every report, so tests can check both how many reports came and
  // their counts.
  std::expected<void, std::string> download() {
    return downloader.download_model(folder.path() / "models", id, cancel,
                                     [this](std::uint64_t bytes) { progress.push_back(bytes); });
  }
  // Matches the downloader's naming: "ggml-" + id + ".bin" for the model and id + ".download" for
  // the temporary file.
  std::filesystem::path model_path() const { return folder.path() / "models" / "ggml-small.bin"; }
  std::filesystem::path temp_path() const { return folder.path() / "models" / "small.download"; }

  platform::testing::TempFolder folder;
  std::string digest;
  std::array<ModelSpec, 2> table;
  platform::FileSystemPosix posix;
  std::shared_ptr<platform::testing::FaultInjectingFileSystem> files;
  std::shared_ptr<FakeHttpClientFactory> http;
  ModelDownloader downloader;
  std::string id = "small";
  std::atomic<bool> cancel{false};
  std::vector<std::uint64_t> progress;
};

// The body arrives as one piece well within kProgressInterval, so no running report fires and the
// single entry is the full count sent after success.
TEST(ModelDownloadTest, StoresAVerifiedFileAndReportsTheFullCountOnce) {
  DownloadFixture fixture;
  fixture.http->respond = [](const auto&) { return FakeReply{true, 200, kContent}; };
  // A leftover temporary file of an earlier run is truncated, not appended to.
  std::filesystem::create_directories(fixture.folder.path() / "models");
  // The leftover is longer than `kContent`, so an appended or untruncated file would not read back
  // as `kContent`.
  write_all(fixture.temp_path(), std::string(500, 'x'));

  ASSERT_TRUE(fixture.download());

  EXPECT_EQ(read_all(fixture.model_path()), kContent);
  EXPECT_FALSE(std::filesystem::exists(fixture.temp_path()));
  EXPECT_EQ(fixture.progress, std::vector<std::uint64_t>{kContent.size()});
  ASSERT_EQ(fixture.http->requests.size(), 1U);
  const auto& request = fixture.http->requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url,
            "https://test.sayloom.invalid/models/whisper.cpp/resolve/"
            "5359861c739e955e79d9a303bcbc70fb988958b1/ggml-small.bin");
  EXPECT_TRUE(request.headers.empty());
  EXPECT_TRUE(request.bearer_token.empty());
  // The request carries the cancel flag, which also lets the client end a transfer stalled before
  // any piece arrives.
  EXPECT_TRUE(request.has_cancel_flag);
  EXPECT_EQ(request.options.connect_timeout, std::chrono::seconds(20));
  EXPECT_EQ(request.options.operation_timeout, std::chrono::seconds(7200));
  // No total limit is set, so a slow download of a large model is not cut off by a whole-transfer
  // timeout.
  EXPECT_FALSE(request.options.total_timeout);
  EXPECT_EQ(request.options.max_redirects, 10);
}

TEST(ModelDownloadTest, BuiltInAddressPointsAtThePinnedRevision) {
  EXPECT_EQ(model_download_url(kModelRepositoryAddress, "large-v3-turbo"),
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/"
            "5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-turbo.bin");
}

// `request_sent` records whether the fake client received the request, which shows how far the
// download got before failing.
struct FailureCase {
  const char* name;
  std::function<void(DownloadFixture&)> arrange;
  std::string message;
  bool request_sent;
  // Whether the temporary file is left behind (only a failed replacement leaves it).
  bool temp_left = false;
};

class ModelDownloadFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ModelDownloadFailureTest, FailsWithItsMessageAndLeavesTheModelFileAlone) {
  const FailureCase& c = GetParam();
  DownloadFixture fixture;
  fixture.http->respond = [](const auto&) { return FakeReply{true, 200, kContent}; };
  // The installed model stays as it was whatever goes wrong.
  std::filesystem::create_directories(fixture.folder.path() / "models");
  write_all(fixture.model_path(), "old model");
  // Runs after the model file is written, so every case starts with the same installed "old
  // model".
  c.arrange(fixture);

  const auto result = fixture.download();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), c.message);
  EXPECT_EQ(fixture.http->requests.size(), c.request_sent ? 1U : 0U);
  EXPECT_EQ(std::filesystem::exists(fixture.temp_path()), c.temp_left);
  EXPECT_EQ(read_all(fixture.model_path()), "old model");
  // Every failure ends before the final report, and the small bodies arrive too fast for a running
  // one.
  EXPECT_TRUE(fixture.progress.empty());
}

FakeReply reply_with(std::string body, HttpErrorKind error = HttpErrorKind::kNone) {
  return FakeReply{true, 200, std::move(body), error};
}

// The id lookup is case-sensitive, so "Small" is refused before the folder is made or a client
// built.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelDownloadFailureTest,
    ::testing::Values(
        FailureCase{"UnknownModel", [](DownloadFixture& f) { f.id = "Small"; },
                    std::string(kUnknownModelMessage), false},
        FailureCase{"FolderNotCreated",
                    [](DownloadFixture& f) {
                      f.files->add_fault(FileFault{.op = FileOp::kCreateDirectories});
                    },
                    std::string(kModelsFolderMessage), false},
        FailureCase{"ClientNotBuilt",
                    [](DownloadFixture& f) { f.http->create_error = "no transport"; },
                    std::string(kDownloadInitMessage), false},
        FailureCase{"NoConnection",
                    [](DownloadFixture& f) {
                      // A failure with no head leaves no temporary file, so the downloader reports
                      // a failed connection.
                      f.http->respond = [](const auto&) {
                        return FakeReply{false, 0, "", HttpErrorKind::kOther};
                      };
                    },
                    std::string(kDownloadConnectMessage), true},
        FailureCase{"HeadTimedOut",
                    [](DownloadFixture& f) {
                      f.http->respond = [](const auto&) {
                        return FakeReply{false, 0, "", HttpErrorKind::kTimeout};
                      };
                    },
                    std::string(kDownloadConnectMessage), true},
        FailureCase{"NotFound",
                    [](DownloadFixture& f) {
                      // 404 and 599 fall inside the 400 to 599 range that `on_head` rejects before
                      // it creates any file.
                      f.http->respond = [](const auto&) { return FakeReply{true, 404, "no"}; };
                    },
                    std::string(kDownloadConnectMessage), true},
        FailureCase{"ServerError",
                    [](DownloadFixture& f) {
                      f.http->respond = [](const auto&) { return FakeReply{true, 599, ""}; };
                    },
                    std::string(kDownloadConnectMessage), true},
        FailureCase{"TempFileNotCreated",
                    [](DownloadFixture& f) {
                      // The fault hits only the creation of the temporary file; the already
                      // existing model file is not affected.
                      f.files->add_fault(
                          FileFault{.op = FileOp::kCreate, .file_name = "small.download"});
                    },
                    std::string(kTempFileMessage), true},
        FailureCase{"CancelledBeforeTheFirstRead", [](DownloadFixture& f) { f.cancel = true; },
                    std::string(kDownloadCancelledMessage), true},
        FailureCase{"ConnectionBroken",
                    [](DownloadFixture& f) {
                      f.http->respond = [](const auto&) {
                        // Ten bytes arrive and then the transfer fails; the file already exists,
                        // so the message is the broken-connection one and the partial file is
                        // discarded.
                        return reply_with(kContent.substr(0, 10), HttpErrorKind::kOther);
                      };
                    },
                    std::string(kDownloadBrokenMessage), true},
        FailureCase{"ReadTimedOut",
                    [](DownloadFixture& f) {
                      f.http->respond = [](const auto&) {
                        return reply_with(kContent.substr(0, 10), HttpErrorKind::kTimeout);
                      };
                    },
                    std::string(kDownloadBrokenMessage), true},
        FailureCase{"OneByteLonger",
                    [](DownloadFixture& f) {
                      // The one piece is one byte longer than the model's whole size, so the size
                      // check in `on_body` refuses it.
                      f.http->respond = [](const auto&) { return reply_with(kContent + "!"); };
                    },
                    std::string(kSizeCheckMessage), true},
        FailureCase{"OneByteShorter",
                    [](DownloadFixture& f) {
                      // Too short to fail the per-piece size check; the count mismatch after the
                      // transfer is reported as a digest failure.
                      f.http->respond = [](const auto&) { return reply_with(kContent.substr(1)); };
                    },
                    std::string(kDigestCheckMessage), true},
        FailureCase{"WrongDigest",
                    [](DownloadFixture& f) {
                      f.http->respond = [](const auto&) {
                        std::string other = kContent;
                        other[0] = 'A';
                        // Same length as the expected body, so only the digest comparison can
                        // catch it.
                        return reply_with(other);
                      };
                    },
                    std::string(kDigestCheckMessage), true},
        FailureCase{"WriteFails", [](DownloadFixture& f) { f.files->set_free_space(5); },
                    std::string(kDownloadWriteMessage), true},
        FailureCase{"FlushFails",
                    [](DownloadFixture& f) { f.files->add_fault(FileFault{.op = FileOp::kSync}); },
                    std::string(kSyncMessage), true},
        FailureCase{
            "ReplaceFails",
            [](DownloadFixture& f) { f.files->add_fault(FileFault{.op = FileOp::kReplace}); },
            std::string(store::kReplaceMessage), true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole body arrives as a single oversized piece, so no write call at all proves that the
// refused piece never reached the file.
TEST(ModelDownloadTest, OversizedBodyNeverLeavesMoreThanTheModelSizeOnDisk) {
  DownloadFixture fixture;
  fixture.http->respond = [](const auto&) { return reply_with(kContent + "!"); };
  // The size check runs before the write: the piece that would overflow is never written.
  ASSERT_FALSE(fixture.download());
  for (const auto& call : fixture.files->calls()) {
    EXPECT_NE(call.op, FileOp::kWrite) << "the oversized piece was written";
  }
}

// --- Deletion ---

TEST(ModelDeletionTest, DeletesOnlyTheModelFile) {
  // Uses the built-in table and the plain POSIX file system, with a neighbouring model and a
  // leftover partial download that must both survive.
  platform::testing::TempFolder folder;
  platform::FileSystemPosix files;
  const auto models = folder.path() / "models";
  std::filesystem::create_directories(models);
  write_all(models / "ggml-small.bin", "small");
  write_all(models / "ggml-large-v3-turbo.bin", "large");
  write_all(models / "small.download", "partial");

  ASSERT_TRUE(delete_model_file(files, models, "small"));

  EXPECT_FALSE(std::filesystem::exists(models / "ggml-small.bin"));
  EXPECT_TRUE(std::filesystem::exists(models / "ggml-large-v3-turbo.bin"));
  EXPECT_TRUE(std::filesystem::exists(models / "small.download"));
}

// The models folder is never created; the removal fails as not found, which delete_model_file
// accepts as already deleted.
TEST(ModelDeletionTest, AbsentFileOrFolderCountsAsDeleted) {
  platform::testing::TempFolder folder;
  platform::FileSystemPosix files;
  EXPECT_TRUE(delete_model_file(files, folder.path() / "models", "large-v3-turbo"));
}

TEST(ModelDeletionTest, RefusesUnknownIdsAndReportsOtherFailures) {
  platform::testing::TempFolder folder;
  platform::FileSystemPosix posix;
  platform::testing::FaultInjectingFileSystem files(posix);
  const auto models = folder.path() / "models";
  std::filesystem::create_directories(models);
  write_all(models / "ggml-small.bin", "small");

  // An unknown id, a trailing space, another case and the empty id are all refused by the table
  // lookup before anything is removed.
  for (const char* id : {"groq", "small ", "SMALL", ""}) {
    const auto refused = delete_model_file(files, models, id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), kUnknownModelMessage);
  }
  // A removal error other than not found is reported, and the model file stays in place.
  files.add_fault(FileFault{.op = FileOp::kRemove});
  const auto failed = delete_model_file(files, models, "small");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kDeleteModelMessage);
  EXPECT_TRUE(std::filesystem::exists(models / "ggml-small.bin"));
}

}  // namespace
}  // namespace sayloom::models
