// One request's round trip through the real runtime worker thread: bridge_send, the worker's
// wait, the handler, the publication (one copy of the view, one JSON text, the "state" event)
// and the answer's bytes in the requester's hands. Measured with a small document and with one
// of about 10 MB.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "corvane/defaults.h"
#include "platform/linux/file_system_posix.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/temp_folder.h"
#include "runtime/bridge.h"
#include "runtime/testing/fake_services.h"
#include "runtime/testing/runtime_harness.h"
#include "runtime/worker_loop.h"

namespace sayloom::runtime {
namespace {

// A document of about `bytes` of JSON: history entries of 10,000 characters each.
corvane::Document document_of(std::size_t bytes) {
  corvane::Document document = corvane::default_document();
  std::string text;
  for (int i = 0; i < 10'000; ++i) {
    text += (i % 50 == 49) ? "\n" : "가";
  }
  const std::size_t entries = bytes / (text.size() * 2);
  for (std::size_t i = 0; i < entries; ++i) {
    corvane::HistoryEntry entry;
    entry.id = i + 1;
    entry.createdAt = 1'700'000'000'000 + i;
    entry.transcript = {.raw = text, .correction = std::nullopt, .edited = text, .revision = 1};
    entry.status = "편집 저장";
    document.history.push_back(std::move(entry));
  }
  document.nextId = entries + 1;
  return document;
}

void BM_RequestRoundTrip(benchmark::State& state) {
  platform::testing::TempFolder folder;
  platform::FileSystemPosix files;
  testing::FakeServices fakes;
  platform::testing::FakeShell shell;
  platform::WindowConfig main_window;
  main_window.label = "main";
  shell.add_window(main_window);

  store::DocumentStore store{.files = &files, .folder = folder / "store", .blocked = false};
  protocol::StateSnapshot view =
      testing::first_view(document_of(static_cast<std::size_t>(state.range(0))),
                          fakes.clock->now_unix_ms(), "저장됨", store.folder.string());
  auto [bridge, requests] = make_bridge(protocol::PublishedSnapshot::make(view), fakes.clock);
  auto worker = RuntimeWorker::start(RuntimeStart{
      .firstView = std::move(view),
      .bridge = bridge,
      .requests = std::move(requests),
      .store = store,
      .modelsDir = store.folder / "models",
      .app = &shell,
      .services = fakes.services(),
  });
  if (!worker) {
    state.SkipWithError(worker.error().c_str());
    return;
  }

  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    auto [reply, answer] = make_reply_channel();
    if (!bridge_send(bridge, protocol::Snapshot{}, std::move(reply))) {
      state.SkipWithError("queue refused the request");
      break;
    }
    JobReply published = await_job_reply_blocking(answer);
    if (!published) {
      state.SkipWithError(published.error().c_str());
      break;
    }
    reply_bytes = published->json().size();
    benchmark::DoNotOptimize(published->json().data());

    state.PauseTiming();
    shell.clear_events();  // the fake keeps every payload; a real shell hands it on
    state.ResumeTiming();
  }
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
  worker->close();
}
BENCHMARK(BM_RequestRoundTrip)->Arg(0)->Arg(10 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The parts of one publication on their own: the copy of the view and its JSON text.
void BM_PublicationParts(benchmark::State& state) {
  protocol::StateSnapshot view = testing::first_view(
      document_of(static_cast<std::size_t>(state.range(1))), 0, "저장됨", "/tmp");
  for (auto _ : state) {
    if (state.range(0) == 0) {
      protocol::StateSnapshot copy = view;
      benchmark::DoNotOptimize(copy.document.history.data());
    } else {
      std::string json;
      protocol::serialize_snapshot(view, json);
      benchmark::DoNotOptimize(json.data());
    }
  }
}
BENCHMARK(BM_PublicationParts)
    ->ArgNames({"serialize", "bytes"})
    ->Args({0, 10 << 20})
    ->Args({1, 10 << 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sayloom::runtime
