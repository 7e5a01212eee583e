/*
 * Builds a runtime state on the test thread the way start-up builds it and feeds it requests by
 * hand. The constructor lets the test script the fakes, puts the main window and a hidden widget
 * window on the fake shell, makes the first view over a store in the temporary folder, and wires
 * the bridge and both worker channels while keeping the test's ends. run() hands a request
 * straight to process_request, and send() first passes it through bridge_send and the request
 * queue; both then wait on the reply. state_events() and saved_document() read back what the
 * runtime emitted and wrote.
 */
#include "runtime/testing/runtime_harness.h"

#include <simdjson.h>

#include <utility>

#include "corvane/defaults.h"
#include "corvane/validation.h"
#include "runtime/publish.h"
#include "runtime/setup.h"
#include "runtime/targets.h"
#include "store/store.h"

namespace sayloom::runtime::testing {

protocol::StateSnapshot first_view(corvane::Document document, std::uint64_t now_ms,
                                   std::string save_status, std::string storage_path) {
  // The time moves from second place to last, after the two empty values.
  return runtime::first_view(std::move(document), std::move(save_status), std::move(storage_path),
                             {}, {}, now_ms);
}

corvane::Document RuntimeHarness::default_test_document() {
  return corvane::default_document();
}

RuntimeHarness::RuntimeHarness(corvane::Document document)
    : RuntimeHarness(std::move(document), [](FakeServices&) {}) {}

RuntimeHarness::RuntimeHarness(corvane::Document document,
                               const std::function<void(FakeServices&)>& configure) {
  configure(fakes);
  platform::WindowConfig main_window;
  main_window.label = "main";
  main_window.page = "index.html";
  shell.add_window(main_window);
  platform::WindowConfig widget_window;
  widget_window.label = "recording";
  widget_window.page = "index.html?overlay=1";
  widget_window.visible = false;
  // The widget window starts hidden, so the tick's wave events and position checks skip it until a
  // test shows it.
  shell.add_window(widget_window);
  const std::filesystem::path store_folder = folder / "store";
  // Saves go through `files`, the fault-injecting wrapper, so a test can make them fail.
  store::DocumentStore store{.files = &files, .folder = store_folder, .blocked = false};
  protocol::StateSnapshot view = first_view(std::move(document), fakes.clock->now_unix_ms(),
                                            "새 작업 공간", store_folder.string());

  auto [made_bridge, made_requests] =
      make_bridge(protocol::PublishedSnapshot::make(view), fakes.clock);
  bridge = std::move(made_bridge);
  requests = std::move(made_requests);
  auto [job_sender, job_receiver] = make_channel<TranscriptionJob>(kJobChannelCapacity);
  auto [event_sender, event_receiver] = make_channel<WorkerEvent>(kResultChannelCapacity);
  jobs = std::move(job_receiver);
  results = event_sender;

  // The state gets an empty request receiver: the harness keeps `requests` and feeds requests
  // itself.
  RuntimeStart start{
      .firstView = std::move(view),
      .bridge = bridge,
      .requests = {},
      .store = store,
      .modelsDir = store_folder / "models",
      .app = &shell,
      .services = fakes.services(),
  };
  state_ = std::make_unique<RuntimeState>(make_runtime_state(
      start,
      WorkerChannels{std::move(job_sender), std::move(event_receiver), std::move(event_sender)}));
}

RuntimeHarness::~RuntimeHarness() = default;

JobReply RuntimeHarness::run(protocol::Command command, std::optional<std::uint64_t> generation,
                             std::chrono::nanoseconds age) {
  auto [reply, answer] = make_reply_channel();
  BridgeRequest request{
      .reply = std::move(reply),
      .command = std::move(command),
      .queuedAt = fakes.clock->monotonic_now() -
                  std::chrono::duration_cast<MonotonicInstant::duration>(age),
      .generation = generation.value_or(bridge.generation->load()),
  };
  process_request(*state_, std::move(request));
  return await_job_reply_blocking(answer);
}

JobReply RuntimeHarness::send(protocol::Command command) {
  auto [reply, answer] = make_reply_channel();
  // A refused send becomes the reply, and the state is not touched.
  if (auto sent = bridge_send(bridge, std::move(command), std::move(reply)); !sent) {
    return std::unexpected(sent.error());
  }
  // try_receive does not block; it takes the request just queued and runs it inline as the worker
  // would.
  auto request = requests.try_receive();
  if (request) {
    process_request(*state_, std::move(*request));
  }
  return await_job_reply_blocking(answer);
}

std::vector<StateEvent> state_events(const platform::testing::FakeShell& shell) {
  std::vector<StateEvent> parsed;
  simdjson::dom::parser parser;
  for (const auto& event : shell.events_named("state")) {
    // The parser is reused for each event, so every field is copied into the StateEvent before the
    // next parse. A payload without one of these fields fails its conversion.
    simdjson::dom::element root = parser.parse(event.payload);
    StateEvent state_event;
    state_event.sequence = uint64_t(root["sequence"]);
    state_event.saveStatus = std::string(std::string_view(root["saveStatus"]));
    state_event.message = std::string(std::string_view(root["message"]));
    state_event.payload = event.payload;
    parsed.push_back(std::move(state_event));
  }
  return parsed;
}

std::optional<corvane::Document> RuntimeHarness::saved_document() {
  // Reads through realFiles, so injected faults never hide what is on disk.
  return store::read_json_file(realFiles, state_->store.folder / store::kStateFileName);
}

}  // namespace sayloom::runtime::testing
