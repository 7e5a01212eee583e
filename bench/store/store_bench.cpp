// The cost of one save of a 10 MB document, next to the floor of writing and flushing the same
// bytes once (what `cp` + `sync` of the finished file would cost) on the same disk in the same
// run. A save does more than that on purpose: it reads and checks the current state file,
// copies and flushes it as the backup, then writes, flushes and renames the new file.

#include <benchmark/benchmark.h>
#include <corvane/defaults.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/linux/file_system_posix.h"
#include "platform/testing/temp_folder.h"
#include "store/store.h"

namespace sayloom::store {
namespace {

// About 10 MB of pretty JSON: a long history of Korean dictations.
const corvane::Document& ten_megabyte_document() {
  static const corvane::Document document = [] {
    corvane::Document d = corvane::default_document();
    std::string text;
    for (int i = 0; text.size() < 4'900; ++i) {
      text += i % 12 == 11 ? "\n" : "가나다라마바사아자차카타파하 ";
    }
    for (std::uint64_t id = 1; id <= 1'000; ++id) {
      corvane::HistoryEntry entry;
      entry.id = id;
      entry.createdAt = 1'700'000'000'000 + id;
      entry.transcript = corvane::Transcript{text, std::nullopt, text, id};
      entry.status = "편집 저장";
      d.history.push_back(std::move(entry));
    }
    d.nextId = 1'001;
    return d;
  }();
  return document;
}

struct Fixture {
  platform::testing::TempFolder tmp;
  platform::FileSystemPosix files;
  OpenedStore opened = open_store(files, tmp / "store");
  std::string text = corvane::serialize_document_pretty(ten_megabyte_document());
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Steady state: a readable 10 MB state file is already there and gets rotated each time.
void BM_SaveDocument(benchmark::State& state) {
  Fixture& f = fixture();
  if (!save_document(f.opened.store, ten_megabyte_document())) {
    state.SkipWithError("first save failed");
    return;
  }
  for (auto _ : state) {
    auto saved = save_document(f.opened.store, ten_megabyte_document());
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
  state.counters["file_MB"] = static_cast<double>(f.text.size()) / 1e6;
}

// The floor: create the file, write the finished bytes once, fsync, close.
void BM_WriteAndFsyncFloor(benchmark::State& state) {
  Fixture& f = fixture();
  const auto path = f.tmp / "floor.json";
  for (auto _ : state) {
    auto file = f.files.create_file(path);
    if (!file || !(*file)->write(f.text) || !(*file)->sync() || !(*file)->close()) {
      state.SkipWithError("floor write failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

// The backup step's copy of the state file (the kernel's copy, flushed): on a file system
// without shared blocks it writes as much as the floor does.
void BM_CopyFileWithFsync(benchmark::State& state) {
  Fixture& f = fixture();
  const auto from = f.tmp / "copy-from.json";
  const auto to = f.tmp / "copy-to.json";
  platform::testing::write_all(from, f.text);
  for (auto _ : state) {
    if (!f.files.copy_file(from, to)) {
      state.SkipWithError("copy failed");
      return;
    }
  }
}

// The parts of a save that need no disk, for telling CPU time from I/O time.
void BM_SerializePretty(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvane::serialize_document_pretty(ten_megabyte_document()));
  }
}

void BM_ReadJsonFile(benchmark::State& state) {
  Fixture& f = fixture();
  const auto path = f.tmp / "read.json";
  platform::testing::write_all(path, f.text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_json_file(f.files, path));
  }
}

BENCHMARK(BM_WriteAndFsyncFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SaveDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CopyFileWithFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SerializePretty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadJsonFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sayloom::store
