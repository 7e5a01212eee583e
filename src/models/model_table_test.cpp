/*
 * Checks the rows and order of the built-in table, and that `installed` follows the exact file
 * size alone, links and folders included. It also checks that ids match only byte for byte and
 * that file names are built from ids. Every test gets a fresh folder named after its process id
 * and test name. Files are made sparse, so model-sized files cost almost no disk space.
 */
#include "models/model_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace sayloom::models {
namespace {

namespace fs = std::filesystem;

class ModelTableTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(testing::TempDir()) /
              ("models_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A sparse file of `size` bytes: as large as a real model, without writing it.
  void make_file(const std::string& name, std::uint64_t size) {
    fs::create_directories(folder_);
    // O_TRUNC lets the size cases reuse one name, each call setting a new length.
    const int fd = ::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data, so a 1.6 GB file takes almost no space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }

  fs::path folder_;
};

TEST_F(ModelTableTest, HoldsTheTwoModelsInOrder) {
  const std::vector<ModelEntry> table = model_table(folder_);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(
      table[0],
      (ModelEntry{"small", 487'601'967,
                  "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b", false}));
  EXPECT_EQ(
      table[1],
      (ModelEntry{"large-v3-turbo", 1'624'555'275,
                  "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69", false}));
}

TEST_F(ModelTableTest, CountsAModelInstalledByItsExactSizeAlone) {
  struct Case {
    std::uint64_t size;
    bool installed;
  };
  const Case cases[] = {
      {487'601'967, true}, {487'601'966, false}, {487'601'968, false}, {0, false}};
  for (const Case& c : cases) {
    make_file("ggml-small.bin", c.size);
    auto entry = find_model(folder_, "small");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->installed, c.installed) << c.size;
    // Row 1 is "large-v3-turbo", which never has a file, so it stays not installed in every case.
    EXPECT_FALSE(model_table(folder_)[1].installed);
  }
}

TEST_F(ModelTableTest, FollowsLinksAndIgnoresFolders) {
  make_file("real.bin", 1'624'555'275);
  // The link is followed, so the target's exact size makes the model count as installed.
  fs::create_symlink(folder_ / "real.bin", folder_ / "ggml-large-v3-turbo.bin");
  // A folder with the model's file name does not count, whatever its size.
  fs::create_directory(folder_ / "ggml-small.bin");
  const std::vector<ModelEntry> table = model_table(folder_);
  EXPECT_FALSE(table[0].installed);
  EXPECT_TRUE(table[1].installed);
}

TEST_F(ModelTableTest, RefusesIdsOutsideTheTable) {
  for (const char* id :
       {"Small", "small ", " small", "groq", "azure", "", "ggml-small", "large-v3-Turbo", "tiny"}) {
    auto entry = find_model(folder_, id);
    ASSERT_FALSE(entry) << id;
    EXPECT_EQ(entry.error(), "허용하지 않은 모델입니다.");
  }
  EXPECT_TRUE(find_model(folder_, "large-v3-turbo"));
}

TEST_F(ModelTableTest, NamesModelFilesAfterTheirIds) {
  // The id is joined as given, with no check or normalisation.
  EXPECT_EQ(model_file_path("/data/models", "small"), fs::path("/data/models/ggml-small.bin"));
  EXPECT_EQ(model_file_path("/data/models", "large-v3-turbo"),
            fs::path("/data/models/ggml-large-v3-turbo.bin"));
}

}  // namespace
}  // namespace sayloom::models
