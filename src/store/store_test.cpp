/*
 * Tests the document store through a fault-injecting file system that wraps the real POSIX one.
 * Each case can make a chosen operation on a chosen file name fail, fix the clock, limit free
 * space and inspect every recorded call. The StoreTest fixture gives each test its own temporary
 * folder and the paths of the state and backup files in it. Cases write those files by hand, open
 * the store, then save or export, and check both the returned status or message and the exact
 * bytes left on disk. Table-driven tests reset the folder at the top of each pass, so cases never
 * see one another's files.
 */
#include "store/store.h"

#include <corvane/defaults.h>
#include <corvane/messages.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/linux/file_system_posix.h"
#include "platform/testing/fault_injecting_file_system.h"
#include "platform/testing/temp_folder.h"

namespace sayloom::store {
namespace {

using platform::FileErrorKind;
using platform::testing::FaultInjectingFileSystem;
using platform::testing::FileFault;
using platform::testing::FileOp;
using platform::testing::permission_bits;
using platform::testing::read_all;
using platform::testing::TempFolder;
using platform::testing::write_all;

// The default document with nextId and the edited text both taken from n, so documents built from
// different n compare unequal and can be told apart after a round trip; n = 100 gives nextId 100
// and edited text ending in 100.
corvane::Document make_document(std::uint64_t n) {
  corvane::Document document = corvane::default_document();
  document.nextId = n;
  document.current.edited = "받아쓰기 " + std::to_string(n);
  return document;
}

// The pretty form is the exact byte form save_document is expected to write, so tests compare
// files against it directly.
std::string pretty(const corvane::Document& document) {
  return corvane::serialize_document_pretty(document);
}

// A valid document whose pretty text is exactly `size` bytes (the current transcript's raw
// text is not limited by validation, so it can carry the padding).
corvane::Document document_of_size(std::size_t size) {
  corvane::Document document = make_document(7);
  // Pads raw with size - base letters 'a', which need no escaping in JSON, so each adds one byte
  // to the pretty text; with a base of 300 and a size of 1000, raw gets 700 letters. A size below
  // base would wrap the unsigned difference.
  const std::size_t base = pretty(document).size();
  document.current.raw.assign(size - base, 'a');
  return document;
}

// The document in the array form: its members by position.
std::string array_form(const corvane::Document& d) {
  // Joins the compactly serialized slots with commas, with no comma before the first.
  std::string slots;
  for (const corvane::Slot& slot : d.slots) {
    slots += (slots.empty() ? "" : ",") + corvane::serialize_slot_compact(slot);
  }
  // The "array form" case expects this text to read back as make_document(100), so the fixed
  // entries here must agree with that document's other members; only nextId, the current
  // transcript, the slots and the settings are taken from d.
  return "[null,false,[],1," + std::to_string(d.nextId) + "," +
         corvane::serialize_transcript_compact(d.current) + ",[],[],[" + slots + "]," +
         corvane::serialize_settings_compact(d.settings) + ",null]";
}

// Operations that change the disk; the opening and oversize checks use this to assert that no
// recorded call modified anything. Reads, metadata queries, syncs and closes are not listed, so
// they pass.
bool is_write(FileOp op) {
  return op == FileOp::kCreate || op == FileOp::kCreateNew || op == FileOp::kOpenForWrite ||
         op == FileOp::kWrite || op == FileOp::kCopy || op == FileOp::kRemove ||
         op == FileOp::kReplace || op == FileOp::kCreateDirectories;
}

// Sorted names of the folder's entries, empty when the folder is absent, so tests can check that
// no stray temporaries or extra files remain.
std::vector<std::string> file_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) {
    return names;
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Tells a missing file (nullopt) apart from an empty one (an empty string), which the case tables
// need because a state or backup may be absent or empty.
std::optional<std::string> maybe_read(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) {
    return std::nullopt;
  }
  return read_all(path);
}

class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path path(std::string_view name) const { return folder_ / std::string(name); }
  std::filesystem::path state() const { return path(kStateFileName); }
  std::filesystem::path backup() const { return path(kBackupFileName); }
  void make_folder() const { std::filesystem::create_directories(folder_); }
  // Opens through fs_, so faults, free space and the clock set on fs_ apply to the store.
  OpenedStore open() { return open_store(fs_, folder_); }

  // Members are initialized in declaration order: tmp_ must come before folder_, which is built
  // from it, and real_ before fs_, which wraps it.
  TempFolder tmp_;
  // Two levels below the temporary folder, so a first save must also create the intermediate data
  // folder.
  std::filesystem::path folder_ = tmp_ / "data" / "dev.mardenlo.sayloom";
  platform::FileSystemPosix real_;
  FaultInjectingFileSystem fs_{real_};
};

// Two distinct valid state files; an opened document equal to make_document(100) or
// make_document(200) shows which one was used.
const std::string kDocA = pretty(make_document(100));
const std::string kDocB = pretty(make_document(200));
// Not a complete JSON document, so reading it fails.
const std::string kNotJson = "{ this is not json";

// Opening: which document and status come out of which files, and what the first save after
// it leaves on disk.
TEST_F(StoreTest, OpensRecoversAndBlocksAsTheFilesAllow) {
  // Doc names which of the three known documents open should yield. BackupAfterSave says whether,
  // after the first save, the backup is missing, still holds the case's backup bytes, or holds the
  // case's old state bytes.
  enum class Doc { kDefault, kA, kB };
  enum class BackupAfterSave { kAbsent, kUnchanged, kOldState };
  struct Case {
    const char* name;
    std::optional<std::string> state;
    std::optional<std::string> backup;
    std::string_view status;
    Doc document;
    bool blocked;
    bool damaged_copy;
    BackupAfterSave backup_after;
  };
  // When the state file exists but cannot be read and the backup can, the store recovers from the
  // backup, and the first save keeps a damaged copy. When some file exists but none reads, the
  // store opens blocked. A folder with no files is a new workspace.
  const Case cases[] = {
      {"empty folder", std::nullopt, std::nullopt, kStatusNewWorkspace, Doc::kDefault, false, false,
       BackupAfterSave::kAbsent},
      {"valid state", kDocA, std::nullopt, kStatusSaved, Doc::kA, false, false,
       BackupAfterSave::kOldState},
      {"valid state and backup", kDocA, kDocB, kStatusSaved, Doc::kA, false, false,
       BackupAfterSave::kOldState},
      {"trailing whitespace", kDocA + " \n\t\r\n", std::nullopt, kStatusSaved, Doc::kA, false,
       false, BackupAfterSave::kOldState},
      {"array form", array_form(make_document(100)), std::nullopt, kStatusSaved, Doc::kA, false,
       false, BackupAfterSave::kOldState},
      {"damaged state, valid backup", kNotJson, kDocB, kStatusRecovered, Doc::kB, false, true,
       BackupAfterSave::kUnchanged},
      {"byte-order mark", "\xEF\xBB\xBF" + kDocA, kDocB, kStatusRecovered, Doc::kB, false, true,
       BackupAfterSave::kUnchanged},
      {"trailing bytes", kDocA + "x", kDocB, kStatusRecovered, Doc::kB, false, true,
       BackupAfterSave::kUnchanged},
      {"second document after the first", kDocA + kDocA, kDocB, kStatusRecovered, Doc::kB, false,
       true, BackupAfterSave::kUnchanged},
      {"empty state file", "", kDocB, kStatusRecovered, Doc::kB, false, true,
       BackupAfterSave::kUnchanged},
      {"state fails validation", pretty([] {
         // Version 2 still parses as JSON but fails validation, so the file counts as damaged.
         auto d = make_document(1);
         d.schemaVersion = 2;
         return d;
       }()),
       kDocB, kStatusRecovered, Doc::kB, false, true, BackupAfterSave::kUnchanged},
      {"only a valid backup", std::nullopt, kDocB, kStatusRecovered, Doc::kB, false, false,
       BackupAfterSave::kUnchanged},
      {"only a damaged state", kNotJson, std::nullopt, kStatusBlocked, Doc::kDefault, true, false,
       BackupAfterSave::kAbsent},
      {"both damaged", kNotJson, "[]", kStatusBlocked, Doc::kDefault, true, false,
       BackupAfterSave::kUnchanged},
      {"only a damaged backup", std::nullopt, kNotJson, kStatusBlocked, Doc::kDefault, true, false,
       BackupAfterSave::kUnchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing. The folder is created only when a file goes into it, so
    // "empty folder" really has no folder.
    std::filesystem::remove_all(folder_);
    if (c.state || c.backup) {
      make_folder();
    }
    if (c.state) {
      write_all(state(), *c.state);
    }
    if (c.backup) {
      write_all(backup(), *c.backup);
    }
    // Clears the recorded calls so that the no-write check below sees only the calls made by open.
    fs_.clear_calls();
    OpenedStore opened = open();

    EXPECT_EQ(opened.status, c.status);
    EXPECT_EQ(opened.store.blocked, c.blocked);
    EXPECT_EQ(opened.store.folder, folder_);
    switch (c.document) {
      case Doc::kDefault:
        EXPECT_EQ(opened.document, corvane::default_document());
        break;
      case Doc::kA:
        EXPECT_EQ(opened.document, make_document(100));
        break;
      case Doc::kB:
        EXPECT_EQ(opened.document, make_document(200));
        break;
    }
    // open_store must not write, even when it recovers or blocks.
    for (const auto& call : fs_.calls()) {
      EXPECT_FALSE(is_write(call.op)) << "opening wrote: " << file_op_name(call.op);
    }

    // The first save after opening.
    fs_.set_clock(1'700'000'000'123);
    const auto saved = save_document(opened.store, make_document(300));
    fs_.set_clock(std::nullopt);
    // A blocked store refuses the save and leaves both files with their exact bytes, or leaves
    // them absent.
    if (c.blocked) {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error(), kSaveBlockedMessage);
      EXPECT_EQ(maybe_read(state()), c.state);
      EXPECT_EQ(maybe_read(backup()), c.backup);
      continue;
    }
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(read_all(state()), pretty(make_document(300)));
    switch (c.backup_after) {
      case BackupAfterSave::kAbsent:
        EXPECT_FALSE(std::filesystem::exists(backup()));
        break;
      case BackupAfterSave::kUnchanged:
        EXPECT_EQ(maybe_read(backup()), c.backup);
        break;
      case BackupAfterSave::kOldState:
        // The backup receives the old state file's bytes rather than a re-serialization, so the
        // trailing-whitespace and array-form cases keep their own text.
        EXPECT_EQ(maybe_read(backup()), c.state);
        break;
    }
    const auto damaged = path("state-damaged-1700000000123.json");
    EXPECT_EQ(std::filesystem::exists(damaged), c.damaged_copy);
    if (c.damaged_copy) {
      EXPECT_EQ(read_all(damaged), *c.state);
    }
    // Neither temporary file is left behind.
    EXPECT_FALSE(std::filesystem::exists(path(kStateTempName)));
    EXPECT_FALSE(std::filesystem::exists(path(kBackupTempName)));
    // After a successful save, reopening finds a readable state file.
    EXPECT_EQ(open().status, kStatusSaved);
  }
}

TEST_F(StoreTest, FirstSaveCreatesAPrivateFolderAndFile) {
  OpenedStore opened = open();
  ASSERT_EQ(opened.status, kStatusNewWorkspace);
  // With umask 0, the modes 0700 and 0600 checked below can only come from the store setting them
  // itself, not from a restrictive umask.
  const mode_t old = ::umask(0);
  const auto saved = save_document(opened.store, opened.document);
  ::umask(old);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // A first save with no previous state file creates no backup and leaves no temporaries.
  EXPECT_EQ(file_names(folder_), std::vector<std::string>{"state.json"});
  EXPECT_EQ(permission_bits(folder_), 0700u);
  // The intermediate data folder created by the save also gets mode 0700.
  EXPECT_EQ(permission_bits(tmp_ / "data"), 0700u);
  EXPECT_EQ(permission_bits(state()), 0600u);
  EXPECT_EQ(read_all(state()), pretty(corvane::default_document()));
  // The file holds the pretty text with no trailing newline.
  EXPECT_NE(read_all(state()).back(), '\n');
}

// A regular file where the store folder or one of its parents should be: no state file can lie
// there, so it is a new workspace whose saves fail at the folder, not a damaged, blocked store.
TEST_F(StoreTest, AFolderUnderARegularFileIsANewWorkspaceThatCannotBeSaved) {
  // One regular file in place of the store folder's parent, then one in place of the store folder
  // itself.
  const std::filesystem::path in_the_way[] = {folder_.parent_path(), folder_};
  for (const auto& file : in_the_way) {
    SCOPED_TRACE(file);
    std::filesystem::remove_all(tmp_ / "data");
    std::filesystem::create_directories(file.parent_path());
    write_all(file, "not a folder");

    OpenedStore opened = open();
    EXPECT_EQ(opened.status, kStatusNewWorkspace);
    EXPECT_FALSE(opened.store.blocked);
    EXPECT_EQ(opened.document, corvane::default_document());

    const auto saved = save_document(opened.store, make_document(1));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), kFolderMessage);
    const auto exported = export_document(opened.store, make_document(1));
    ASSERT_FALSE(exported.has_value());
    EXPECT_EQ(exported.error(), kExportFolderMessage);
    // Neither the failed save nor the failed export replaced the file that is in the way.
    EXPECT_EQ(read_all(file), "not a folder");
  }
}

TEST_F(StoreTest, BackupHoldsThePreviousStateFileByteForByte) {
  make_folder();
  // Written by hand in another layout, so a re-serialised copy would differ.
  const std::string hand_written =
      "\n  " + corvane::serialize_document_compact(make_document(1)) + "\n\n";
  write_all(state(), hand_written);
  OpenedStore opened = open();
  ASSERT_EQ(opened.status, kStatusSaved);
  // previous tracks the exact bytes of the state file before each save, which must become the
  // backup.
  std::string previous = hand_written;
  for (std::uint64_t n = 2; n <= 4; ++n) {
    ASSERT_TRUE(save_document(opened.store, make_document(n)).has_value());
    EXPECT_EQ(read_all(backup()), previous);
    EXPECT_EQ(read_all(state()), pretty(make_document(n)));
    previous = read_all(state());
  }
  // Rotating three times leaves only the two files, with no temporaries.
  EXPECT_EQ(file_names(folder_), (std::vector<std::string>{"state.backup.json", "state.json"}));
}

TEST_F(StoreTest, AcceptsAFileOfExactlyTheLimitAndNotOneByteMore) {
  // At exactly kMaxFileBytes, the file both reads directly and opens with the saved status.
  const std::string at_limit = pretty(document_of_size(kMaxFileBytes));
  ASSERT_EQ(at_limit.size(), kMaxFileBytes);
  make_folder();
  write_all(state(), at_limit);
  EXPECT_EQ(read_json_file(fs_, state()), document_of_size(kMaxFileBytes));
  EXPECT_EQ(open().status, kStatusSaved);

  // One more byte, even if only whitespace, makes the file unreadable.
  write_all(state(), at_limit + "\n");
  EXPECT_FALSE(read_json_file(fs_, state()).has_value());
  // An oversize state file counts as damaged, not as missing: with a readable backup the store
  // recovers from it, and without one the store opens blocked.
  write_all(backup(), kDocB);
  EXPECT_EQ(open().status, kStatusRecovered);
  std::filesystem::remove(backup());
  EXPECT_EQ(open().status, kStatusBlocked);
}

TEST_F(StoreTest, AHugeStateFileIsRefusedWithoutReadingItAll) {
  make_folder();
  write_all(backup(), kDocB);
  // A sparse 8 GiB file: reading it whole would exhaust memory.
  write_all(state(), "");
  // Extends the empty file to 8 GiB (8 << 30 bytes) without writing any data; open must reject it
  // by its size and fall back to the backup.
  ASSERT_EQ(::truncate(state().c_str(), off_t{8} << 30), 0);
  OpenedStore opened = open();
  EXPECT_EQ(opened.status, kStatusRecovered);
  EXPECT_EQ(opened.document, make_document(200));
}

TEST_F(StoreTest, RefusesAnOversizeDocumentAndKeepsTheStateFile) {
  make_folder();
  write_all(state(), kDocA);
  OpenedStore opened = open();
  // One byte over the limit is refused with the size message, and no state.tmp is left behind.
  const auto too_big = save_document(opened.store, document_of_size(kMaxFileBytes + 1));
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error(), kTooLargeMessage);
  EXPECT_EQ(read_all(state()), kDocA);
  EXPECT_FALSE(std::filesystem::exists(path(kStateTempName)));
  // The readable state file had been rotated before the size was known.
  EXPECT_EQ(read_all(backup()), kDocA);

  // The same store still saves a document of exactly the limit, and it opens again.
  ASSERT_TRUE(save_document(opened.store, document_of_size(kMaxFileBytes)).has_value());
  EXPECT_EQ(std::filesystem::file_size(state()), kMaxFileBytes);
  EXPECT_EQ(open().document, document_of_size(kMaxFileBytes));
}

TEST_F(StoreTest, RefusesAnInvalidDocumentButExportsIt) {
  make_folder();
  write_all(state(), kDocA);
  OpenedStore opened = open();
  corvane::Document invalid = make_document(5);
  // Removing a slot makes the document fail validation. The save is refused with the format
  // message, and no backup is created; export still writes the document as it is.
  invalid.slots.pop_back();
  const auto saved = save_document(opened.store, invalid);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), corvane::kDocumentFormatMessage);
  EXPECT_EQ(read_all(state()), kDocA);
  EXPECT_FALSE(std::filesystem::exists(backup()));

  const auto exported = export_document(opened.store, invalid);
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(read_all(*exported), pretty(invalid));
}

TEST_F(StoreTest, ABlockedStoreStillExports) {
  make_folder();
  write_all(state(), kNotJson);
  OpenedStore opened = open();
  ASSERT_TRUE(opened.store.blocked);
  // With the clock at 1700000000000, the export is named export-1700000000000.json, and the
  // returned text is its full path.
  fs_.set_clock(1'700'000'000'000);
  const auto exported = export_document(opened.store, make_document(9));
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(*exported, (folder_ / "export-1700000000000.json").string());
  EXPECT_EQ(read_all(*exported), pretty(make_document(9)));
  // Exports are readable only by their owner, like the state file.
  EXPECT_EQ(permission_bits(*exported), 0600u);
  EXPECT_EQ(read_all(state()), kNotJson);
  EXPECT_EQ(file_names(folder_),
            (std::vector<std::string>{"export-1700000000000.json", "state.json"}));
}

TEST_F(StoreTest, ExportsInTheSameMillisecondNeverOverwriteEachOther) {
  OpenedStore opened = open();
  // open ran before the folder existed, so the store is a new workspace; the folder is created
  // here only to plant a file that is already taken.
  make_folder();
  write_all(path("export-5000.json"), "someone else's");
  fs_.set_clock(5000);  // the clock stands still
  std::vector<std::string> paths;
  for (std::uint64_t n = 1; n <= 3; ++n) {
    const auto exported = export_document(opened.store, make_document(n));
    ASSERT_TRUE(exported.has_value()) << exported.error();
    paths.push_back(*exported);
  }
  // export-5000.json is taken, so each export moves one millisecond past the last used name (5001,
  // 5002, 5003) rather than overwriting a file.
  EXPECT_EQ(paths, (std::vector<std::string>{(folder_ / "export-5001.json").string(),
                                             (folder_ / "export-5002.json").string(),
                                             (folder_ / "export-5003.json").string()}));
  for (std::uint64_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(read_all(paths[n - 1]), pretty(make_document(n)));
  }
  EXPECT_EQ(read_all(path("export-5000.json")), "someone else's");
  // Exporting never creates the state file.
  EXPECT_FALSE(std::filesystem::exists(state()));
}

TEST_F(StoreTest, ExportReportsItsFailures) {
  OpenedStore opened = open();
  // Each failing export step gives its own message: folder creation, then exclusive creation of
  // the file, then running out of space while writing.
  fs_.add_fault({.op = FileOp::kCreateDirectories});
  auto no_folder = export_document(opened.store, make_document(1));
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error(), kExportFolderMessage);

  fs_.clear_faults();
  fs_.add_fault({.op = FileOp::kCreateNew});
  auto no_file = export_document(opened.store, make_document(1));
  ASSERT_FALSE(no_file.has_value());
  EXPECT_EQ(no_file.error(), kOpenMessage);

  fs_.clear_faults();
  // Ten free bytes are far fewer than the document's pretty text, so the write runs out of space.
  fs_.set_free_space(10);
  auto full = export_document(opened.store, make_document(1));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), kWriteMessage);
}

TEST_F(StoreTest, ExportPathReplacesBytesThatAreNotUtf8) {
  // The 0xFF byte in the folder name is not valid UTF-8.
  folder_ = tmp_ / "bad\xFFname";
  OpenedStore opened = open();
  fs_.set_clock(42);
  const auto exported = export_document(opened.store, make_document(1));
  ASSERT_TRUE(exported.has_value()) << exported.error();
  // Only the returned text has the invalid byte replaced; the file itself is created in the folder
  // with its raw name, as the next check shows.
  EXPECT_EQ(*exported, tmp_.path().string() + "/bad\xEF\xBF\xBDname/export-42.json");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "export-42.json"));
}

TEST_F(StoreTest, DamagedCopyNeverReplacesAnEarlierOne) {
  make_folder();
  write_all(state(), kNotJson);
  write_all(backup(), kDocB);
  // An earlier damaged copy already holds the name that the clock value 77 would give.
  write_all(path("state-damaged-77.json"), "an earlier damaged file");
  OpenedStore opened = open();
  fs_.set_clock(77);
  ASSERT_TRUE(save_document(opened.store, make_document(1)).has_value());
  EXPECT_EQ(read_all(path("state-damaged-77.json")), "an earlier damaged file");
  // The new damaged copy takes the next free millisecond, 78, instead.
  EXPECT_EQ(read_all(path("state-damaged-78.json")), kNotJson);
}

TEST_F(StoreTest, AfterTwoSavesTheBackupHoldsTheFirst) {
  OpenedStore opened = open();
  ASSERT_TRUE(save_document(opened.store, make_document(1)).has_value());
  ASSERT_TRUE(save_document(opened.store, make_document(2)).has_value());
  // Each save rotates the previous state file into the backup, so after saving 1 and then 2, the
  // backup holds 1.
  EXPECT_EQ(read_json_file(fs_, backup()), make_document(1));
  EXPECT_EQ(read_json_file(fs_, state()), make_document(2));
}

// A state file that exists but cannot be read must never be taken for a missing one: that
// would start a fresh document and the first save would overwrite the user's file.
TEST_F(StoreTest, AnUnreadableStateFileIsNeverOverwritten) {
  struct Case {
    const char* name;
    std::vector<FileFault> faults;
    bool with_backup;
    std::string_view status;
    std::string_view save_error;
  };
  // Permission denied on everything that reads the file, as mode 000 gives a normal user.
  const std::vector<FileFault> denied = {
      {.op = FileOp::kRead, .file_name = "state.json"},
      {.op = FileOp::kCopy, .file_name = "state.json"},
  };
  // Also fails metadata queries on the file; even then the file must not be taken for a missing
  // one.
  std::vector<FileFault> no_metadata = denied;
  no_metadata.push_back({.op = FileOp::kMetadata, .file_name = "state.json"});
  // With a backup, open recovers, but the save fails when it tries to copy the unreadable original
  // aside. Without a backup, open blocks. In every case, state.json keeps its bytes and the backup
  // is unchanged.
  const Case cases[] = {
      {"unreadable, backup", denied, true, kStatusRecovered, kDamagedCopyMessage},
      {"unreadable, no backup", denied, false, kStatusBlocked, kSaveBlockedMessage},
      {"metadata fails, backup", no_metadata, true, kStatusRecovered, kDamagedCopyMessage},
      {"metadata fails, no backup", no_metadata, false, kStatusBlocked, kSaveBlockedMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    make_folder();
    write_all(state(), kDocA);
    if (c.with_backup) {
      write_all(backup(), kDocB);
    }
    fs_.clear_faults();
    for (const FileFault& fault : c.faults) {
      fs_.add_fault(fault);
    }
    OpenedStore opened = open();
    EXPECT_EQ(opened.status, c.status);
    const auto saved = save_document(opened.store, make_document(300));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.save_error);
    EXPECT_EQ(read_all(state()), kDocA);
    EXPECT_EQ(maybe_read(backup()), c.with_backup ? std::optional(kDocB) : std::nullopt);
  }
  fs_.clear_faults();
}

TEST_F(StoreTest, AStateFileWithoutReadPermissionIsNeverOverwritten) {
  // Root can read a file of mode 000, so this real-permission check only means something for other
  // users.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads files of mode 000; the fault-injection test covers this";
  }
  make_folder();
  write_all(state(), kDocA);
  write_all(backup(), kDocB);
  // Mode 000 makes the file unreadable even to its owner.
  std::filesystem::permissions(state(), std::filesystem::perms::none);
  OpenedStore opened = open();
  EXPECT_EQ(opened.status, kStatusRecovered);
  const auto saved = save_document(opened.store, make_document(300));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), kDamagedCopyMessage);
  // Restores read permission so that the test itself can check the bytes.
  std::filesystem::permissions(state(), std::filesystem::perms::owner_read);
  EXPECT_EQ(read_all(state()), kDocA);
}

// Every step of a save that can fail: the message it gives, and that the state file (and,
// before the rotation, the backup) survives it. A retry without the fault then succeeds over
// whatever temporaries the failure left.
TEST_F(StoreTest, AFailingStepLeavesTheOldStateFile) {
  struct Case {
    const char* name;
    std::optional<FileFault> fault;
    std::optional<std::uint64_t> free_space;
    std::string_view message;
    bool backup_rotated;
  };
  // Free space of the document's size plus 100 is enough for the backup copy of kDocA, but not for
  // state.tmp as well. That case therefore fails after the rotation.
  const std::uint64_t doc_size = kDocA.size();
  // The cases follow the order of a save: the folder; copying state.json to backup.tmp, opening
  // and syncing it, and renaming it over state.backup.json; then creating, writing, syncing,
  // closing and renaming state.tmp. A failure up to the backup rename leaves the old backup in
  // place; a later one finds the backup already holding the old state.
  const Case cases[] = {
      {"folder creation", FileFault{.op = FileOp::kCreateDirectories}, std::nullopt, kFolderMessage,
       false},
      {"copy to backup.tmp", FileFault{.op = FileOp::kCopy, .file_name = "backup.tmp"},
       std::nullopt, kBackupCopyMessage, false},
      {"opening backup.tmp", FileFault{.op = FileOp::kOpenForWrite, .file_name = "backup.tmp"},
       std::nullopt, kBackupSyncMessage, false},
      {"fsync of backup.tmp", FileFault{.op = FileOp::kSync, .file_name = "backup.tmp"},
       std::nullopt, kBackupSyncMessage, false},
      {"rename of the backup", FileFault{.op = FileOp::kReplace, .file_name = "state.backup.json"},
       std::nullopt, kReplaceMessage, false},
      {"creating state.tmp", FileFault{.op = FileOp::kCreate, .file_name = "state.tmp"},
       std::nullopt, kOpenMessage, true},
      {"writing state.tmp", FileFault{.op = FileOp::kWrite, .file_name = "state.tmp"}, std::nullopt,
       kWriteMessage, true},
      {"fsync of state.tmp", FileFault{.op = FileOp::kSync, .file_name = "state.tmp"}, std::nullopt,
       kWriteMessage, true},
      {"closing state.tmp", FileFault{.op = FileOp::kClose, .file_name = "state.tmp"}, std::nullopt,
       kWriteMessage, true},
      {"rename over state.json", FileFault{.op = FileOp::kReplace, .file_name = "state.json"},
       std::nullopt, kReplaceMessage, true},
      {"disk full before the backup copy", std::nullopt, 10, kBackupCopyMessage, false},
      {"disk full while writing state.tmp", std::nullopt, doc_size + 100, kWriteMessage, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    make_folder();
    write_all(state(), kDocA);
    write_all(backup(), kDocB);
    OpenedStore opened = open();
    ASSERT_EQ(opened.status, kStatusSaved);
    fs_.clear_faults();
    if (c.fault) {
      fs_.add_fault(*c.fault);
    }
    fs_.set_free_space(c.free_space);
    const auto saved = save_document(opened.store, make_document(300));
    fs_.clear_faults();
    fs_.set_free_space(std::nullopt);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.message);
    EXPECT_EQ(read_all(state()), kDocA);
    EXPECT_EQ(read_all(backup()), c.backup_rotated ? kDocA : kDocB);
    EXPECT_EQ(open().document, make_document(100));

    // A retry with no fault succeeds despite any leftover temporaries and rotates kDocA into the
    // backup again.
    ASSERT_TRUE(save_document(opened.store, make_document(300)).has_value());
    EXPECT_EQ(open().document, make_document(300));
    EXPECT_EQ(read_all(backup()), kDocA);
  }
}

TEST_F(StoreTest, AFailingDamagedCopyLeavesEverything) {
  make_folder();
  write_all(state(), kNotJson);
  write_all(backup(), kDocB);
  OpenedStore opened = open();
  ASSERT_EQ(opened.status, kStatusRecovered);
  // Copying the damaged state.json aside fails. The save must stop there, before either the backup
  // or the state file changes.
  fs_.add_fault({.op = FileOp::kCopy, .file_name = "state.json"});
  const auto saved = save_document(opened.store, opened.document);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), kDamagedCopyMessage);
  EXPECT_EQ(read_all(state()), kNotJson);
  EXPECT_EQ(read_all(backup()), kDocB);
}

TEST_F(StoreTest, ReplaceFileReportsOnlyItsOwnMessage) {
  make_folder();
  write_all(path("a"), "a");
  write_all(path("b"), "b");
  ASSERT_TRUE(replace_file(fs_, path("a"), path("b")).has_value());
  EXPECT_EQ(read_all(path("b")), "a");
  // a has already been moved onto b, so a second replace has no source; it fails with
  // kReplaceMessage alone and leaves b as it was.
  const auto missing = replace_file(fs_, path("a"), path("b"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kReplaceMessage);
  EXPECT_EQ(read_all(path("b")), "a");
}

TEST_F(StoreTest, WriteJsonFileLeavesTheTargetAloneWhenTheDocumentIsTooLarge) {
  make_folder();
  write_all(path("out.json"), "before");
  // The size is checked before the target is opened, so the file is not truncated; none of the
  // recorded calls is a write.
  const auto written = write_json_file(fs_, path("out.json"), document_of_size(kMaxFileBytes + 1));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), kTooLargeMessage);
  EXPECT_EQ(read_all(path("out.json")), "before");
  for (const auto& call : fs_.calls()) {
    EXPECT_FALSE(is_write(call.op));
  }
}

}  // namespace
}  // namespace sayloom::store
