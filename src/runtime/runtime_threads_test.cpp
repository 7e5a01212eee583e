// The Bridge, the runtime worker thread and the transcription worker thread running for real;
// these tests also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "corvane/defaults.h"
#include "runtime/bridge.h"
#include "runtime/testing/runtime_harness.h"
#include "runtime/transcription.h"
#include "runtime/worker_loop.h"

namespace sayloom::runtime {
namespace {

using namespace std::chrono_literals;
using testing::FakeServices;
using testing::FakeTranscription;

// Nothing ever reads `requests`, so the queue only fills. Four threads sending eight requests each
// make 32 requests. All are accepted, so the 33rd finds the queue full. A refused Cancel must
// still raise the cancel flag and move the generation on.
TEST(RuntimeThreadsTest, TheThirtyThirdRequestFindsTheQueueFullButACancelStillActs) {
  auto clock = std::make_shared<testing::FakeClock>();
  auto [bridge, requests] = make_bridge(protocol::PublishedSnapshot{}, clock);

  std::vector<std::thread> senders;
  std::atomic<int> accepted{0};
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        if (bridge_send(bridge, protocol::Snapshot{}, std::nullopt)) {
          ++accepted;
        }
      }
    });
  }
  for (std::thread& sender : senders) {
    sender.join();
  }
  // Exactly 32 proves no concurrent send was lost or refused before the queue filled.
  ASSERT_EQ(accepted.load(), 32);

  auto [reply, answer] = make_reply_channel();
  // The reply sender moves into the refused request and is destroyed with it. Its receiver
  // therefore reports the worker gone instead of blocking.
  auto refused = bridge_send(bridge, protocol::Edit{"서른셋째", 0}, std::move(reply));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(kQueueFullMessage));
  // The refused request's reply channel went with it.
  EXPECT_EQ(await_job_reply_blocking(answer).error(), std::string(kWorkerGoneMessage));

  // Read before the cancel, so the check below sees an increase of exactly one.
  const std::uint64_t generation = bridge.generation->load();
  auto cancel = bridge_send(bridge, protocol::Cancel{}, std::nullopt);
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error(), std::string(kQueueFullMessage));
  EXPECT_TRUE(bridge.cancelFlag->load());
  EXPECT_EQ(bridge.generation->load(), generation + 1);
}

// The waiter blocks on another thread until the queued request, with its reply sender, is
// destroyed.
TEST(RuntimeThreadsTest, WaitersSeeTheWorkerGoneWhenTheirRequestsAreDroppedUnanswered) {
  auto clock = std::make_shared<testing::FakeClock>();
  auto [bridge, requests] = make_bridge(protocol::PublishedSnapshot{}, clock);
  auto [reply, answer] = make_reply_channel();
  ASSERT_TRUE(bridge_send(bridge, protocol::Snapshot{}, std::move(reply)));

  std::thread waiter([&answer] {
    EXPECT_EQ(await_job_reply_blocking(answer).error(), std::string(kWorkerGoneMessage));
  });
  // Replacing the receiver destroys the only receiving end, together with everything still queued
  // on it.
  requests = Receiver<BridgeRequest>();  // the worker ends with the request still queued
  waiter.join();
  // With no receiver left, a send reports the same queue-full message as a full queue.
  EXPECT_EQ(bridge_send(bridge, protocol::Snapshot{}, std::nullopt).error(),
            std::string(kQueueFullMessage));
}

// A runtime worker on its own thread over a store in a temporary folder.
class RunningRuntime {
 public:
  // Everything the worker needs is built here, but nothing runs until run(). Tests can queue
  // requests or replace start->services first.
  RunningRuntime() {
    platform::WindowConfig main_window;
    main_window.label = "main";
    shell.add_window(main_window);
    store::DocumentStore store{.files = &files, .folder = folder / "store", .blocked = false};
    protocol::StateSnapshot view =
        testing::first_view(corvane::default_document(), fakes.clock->now_unix_ms(), "새 작업 공간",
                            store.folder.string());
    // The bridge starts out publishing the first view, so readers have a snapshot before the
    // worker publishes.
    auto [made_bridge, requests] =
        make_bridge(protocol::PublishedSnapshot::make(view), fakes.clock);
    bridge = made_bridge;
    start = RuntimeStart{
        .firstView = std::move(view),
        .bridge = bridge,
        .requests = std::move(requests),
        .store = store,
        .modelsDir = store.folder / "models",
        .app = &shell,
        .services = fakes.services(),
    };
  }

  void run() {
    // If the start fails, the ASSERT returns from run() and leaves `worker` empty.
    auto started = RuntimeWorker::start(std::move(*start));
    ASSERT_TRUE(started);
    worker.emplace(std::move(*started));
  }

  // Queues `command` with a reply channel and returns the receiving end.
  ReplyReceiver queue(protocol::Command command) {
    // EXPECT rather than ASSERT: a refused send still returns the receiver, and waiting on it then
    // yields an error.
    auto [reply, answer] = make_reply_channel();
    EXPECT_TRUE(bridge_send(bridge, std::move(command), std::move(reply)));
    return std::move(answer);
  }

  platform::testing::TempFolder folder;
  platform::FileSystemPosix files;
  FakeServices fakes;
  platform::testing::FakeShell shell;
  Bridge bridge;
  std::optional<RuntimeStart> start;
  std::optional<RuntimeWorker> worker;
};

TEST(RuntimeThreadsTest, TheWorkerRefusesLateTargetRequestsAndAnswersWithItsPublication) {
  RunningRuntime runtime;
  // Queued before the worker runs, then aged: the deliver by 3.5 s, the edit by 10 s.
  ReplyReceiver deliver = runtime.queue(protocol::Deliver{1, std::nullopt, 0});
  runtime.fakes.clock->advance(6500ms);
  ReplyReceiver edit = runtime.queue(protocol::Edit{"늦게 도착한 편집", 0});
  ReplyReceiver late_deliver = runtime.queue(protocol::Deliver{1, std::nullopt, 0});
  runtime.fakes.clock->advance(3500ms);
  runtime.run();

  EXPECT_EQ(await_job_reply_blocking(deliver).error(), std::string(kStaleRequestMessage));
  JobReply edited = await_job_reply_blocking(edit);
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->snapshot().document.current.edited, "늦게 도착한 편집");
  // A deliver is already stale after 3.5 s, while an edit of the same age is still applied.
  EXPECT_EQ(await_job_reply_blocking(late_deliver).error(), std::string(kStaleRequestMessage));

  // Each answer is the publication made right after its request: the "state" event of the
  // same sequence carries the same bytes.
  runtime.worker->close();
  auto events = testing::state_events(runtime.shell);
  ASSERT_GE(events.size(), edited->sequence());
  // The indexing assumes state events are numbered from 1 with none skipped; sequence 3, for
  // example, is at index 2.
  EXPECT_EQ(events[edited->sequence() - 1].sequence, edited->sequence());
  EXPECT_EQ(events[edited->sequence() - 1].payload, edited->json());
  // The last event handled carries the stale message of the second deliver.
  EXPECT_EQ(events.back().message, std::string(kStaleRequestMessage));
}

TEST(RuntimeThreadsTest, ConcurrentRequestersEachGetTheirOwnLaterPublication) {
  RunningRuntime runtime;
  runtime.run();
  constexpr int kThreads = 4;
  constexpr int kRequests = 25;
  std::vector<std::vector<std::uint64_t>> sequences(kThreads);
  std::vector<std::thread> requesters;
  for (int t = 0; t < kThreads; ++t) {
    requesters.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        // t * 1000 + i keeps every key distinct while i stays below 1000; thread 2's eighth
        // request, for example, is "task:2007".
        const std::string key = "task:" + std::to_string(t * 1000 + i);
        ReplyReceiver answer = runtime.queue(protocol::Draft{key, true});
        // Each thread waits for its answer before sending again, which is why its own sequences
        // must come back sorted.
        JobReply reply = await_job_reply_blocking(answer);
        ASSERT_TRUE(reply) << reply.error();
        // The answer already shows this request's own change.
        const auto& drafts = reply->snapshot().dirtyDrafts;
        EXPECT_NE(std::find(drafts.begin(), drafts.end(), key), drafts.end());
        sequences[t].push_back(reply->sequence());
      }
    });
  }
  for (std::thread& requester : requesters) {
    requester.join();
  }
  std::vector<std::uint64_t> all;
  for (const auto& own : sequences) {
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
    all.insert(all.end(), own.begin(), own.end());
  }
  std::sort(all.begin(), all.end());
  // is_sorted allows equal values, so duplicates across threads are caught only here, after
  // sorting all 100 sequences.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // All 100 drafts stay dirty in the final publication: none replaced another.
  EXPECT_EQ(runtime.bridge.published->read().snapshot().dirtyDrafts.size(),
            std::size_t(kThreads * kRequests));
}

TEST(RuntimeThreadsTest, CloseAnswersWaitingRequestsAndJoinsBothWorkers) {
  RunningRuntime runtime;
  runtime.run();
  // One answered request shows the worker is serving before it is closed.
  ASSERT_TRUE(await_job_reply_blocking(
      *std::make_unique<ReplyReceiver>(runtime.queue(protocol::Snapshot{}))));
  runtime.worker->close();
  // The transcription worker freed its model on its way out, so it has ended.
  EXPECT_GE(runtime.fakes.transcriber->releases(), 1);
  // Close raises the shared cancel flag, and the bridge then refuses any further sends.
  EXPECT_TRUE(runtime.bridge.cancelFlag->load());
  EXPECT_EQ(bridge_send(runtime.bridge, protocol::Snapshot{}, std::nullopt).error(),
            std::string(kQueueFullMessage));
  runtime.worker->close();  // a second close does nothing
}

TEST(RuntimeThreadsTest, ARuntimeWithoutOptionalServicesStillAnswersAndCloses) {
  RunningRuntime runtime;
  // Every service but the clock is left empty: no microphones, microphone test, transcriber,
  // target tables, secrets or downloader.
  Services only_a_clock;
  only_a_clock.clock = runtime.fakes.clock;
  runtime.start->services = only_a_clock;
  runtime.run();
  ReplyReceiver answer = runtime.queue(protocol::Draft{"current", true});
  JobReply reply = await_job_reply_blocking(answer);
  ASSERT_TRUE(reply) << reply.error();
  // With no microphone test, the view's micTest stays at its default.
  EXPECT_EQ(reply->snapshot().micTest, protocol::MicTestSnapshot{});
  runtime.worker->close();
}

// --- The transcription worker on its own ---

struct TranscriptionWorker {
  // The worker gets the receiving end of the job channel and the sending end of the event channel,
  // plus an idle time of 20 ms.
  TranscriptionWorker() {
    auto [job_sender, job_receiver] = make_channel<TranscriptionJob>(kJobChannelCapacity);
    auto [event_sender, event_receiver] = make_channel<WorkerEvent>(kResultChannelCapacity);
    jobs = std::move(job_sender);
    events = std::move(event_receiver);
    thread = std::thread(transcription_worker_main, std::move(job_receiver),
                         std::move(event_sender), std::filesystem::path("/models"),
                         fakes.transcriber, fakes.clock, std::chrono::nanoseconds(20ms));
  }
  // The only job sender is dropped before the join. The join depends on the worker ending once its
  // job channel has no sender.
  ~TranscriptionWorker() {
    jobs = Sender<TranscriptionJob>();
    thread.join();
  }

  // Waits at most 10 s. On timeout it records a failure and returns a default event instead of
  // blocking.
  WorkerEvent next_event() {
    auto event = events.receive_until(std::chrono::steady_clock::now() + 10s);
    EXPECT_TRUE(event);
    return event ? std::move(*event) : WorkerEvent{};
  }

  FakeServices fakes;
  Sender<TranscriptionJob> jobs;
  Receiver<WorkerEvent> events;
  std::thread thread;
};

// 1600 samples of 0.1, a tenth of a second at 16 kHz. The cancel flag starts as `cancelled`.
TranscribeJob transcribe_job(std::string model, std::uint64_t id, bool cancelled = false) {
  corvane::Settings settings;
  settings.model = std::move(model);
  return TranscribeJob{.settings = settings,
                       .samples = std::vector<float>(1600, 0.1F),
                       .cancelFlag = std::make_shared<std::atomic<bool>>(cancelled),
                       .jobId = id};
}

TEST(RuntimeThreadsTest, TheTranscriptionWorkerAnswersEachJobInTurn) {
  TranscriptionWorker worker;
  // The fake's results are used in the order pushed: the first, delayed 30 ms, belongs to job 7,
  // the second to job 8. Job 9 is cancelled and uses none.
  worker.fakes.transcriber->push(FakeTranscription{.result = "안녕하세요", .delay = 30ms});
  worker.fakes.transcriber->push(FakeTranscription{
      .result = std::unexpected(std::string("전사 응답 수신 실패")), .delay = 0ms});

  ASSERT_TRUE(worker.jobs.send(transcribe_job("small", 7)));
  ASSERT_TRUE(worker.jobs.send(transcribe_job("groq", 8)));
  ASSERT_TRUE(worker.jobs.send(transcribe_job("small", 9, true)));

  // The delayed first result still arrives first: jobs are answered in submission order.
  auto first = std::get<TranscribedEvent>(worker.next_event());
  EXPECT_EQ(first.jobId, 7u);
  ASSERT_TRUE(first.result);
  EXPECT_EQ(*first.result, "안녕하세요");
  auto second = std::get<TranscribedEvent>(worker.next_event());
  EXPECT_EQ(second.jobId, 8u);
  EXPECT_EQ(second.result.error(), "전사 응답 수신 실패");
  auto third = std::get<TranscribedEvent>(worker.next_event());
  EXPECT_EQ(third.jobId, 9u);
  EXPECT_EQ(third.result.error(), std::string(kCancelledJobMessage));

  auto calls = worker.fakes.transcriber->calls();
  ASSERT_EQ(calls.size(), 2u);  // the cancelled job never reached the engine
  EXPECT_FALSE(calls[0].cloud);
  EXPECT_EQ(calls[0].samples, 1600u);
  EXPECT_TRUE(calls[1].cloud);
  EXPECT_EQ(calls[1].model, "groq");
}

TEST(RuntimeThreadsTest, TheTranscriptionWorkerDeletesAndReleasesModels) {
  TranscriptionWorker worker;
  worker.fakes.transcriber->set_delete_result(std::unexpected(
      std::string("모델 파일 삭제 실패. 사용 중인 프로그램과 파일 권한을 확인하세요.")));
  // A baseline count, as the worker may already have released before this point.
  const int releases = worker.fakes.transcriber->releases();
  ASSERT_TRUE(worker.jobs.send(ReleaseModelJob{}));
  ASSERT_TRUE(worker.jobs.send(DeleteModelJob{"small"}));
  auto deleted = std::get<ModelDeletedEvent>(worker.next_event());
  EXPECT_FALSE(deleted.result);
  EXPECT_EQ(worker.fakes.transcriber->deleted(), std::vector<std::string>{"small"});
  // The two jobs together must add at least two releases. The deletion was attempted on "small"
  // even though it failed.
  EXPECT_GE(worker.fakes.transcriber->releases(), releases + 2);
  // The release job sends nothing back.
  EXPECT_FALSE(worker.events.try_receive());
}

TEST(RuntimeThreadsTest, TheTranscriptionWorkerFreesItsModelAfterTheIdleTime) {
  TranscriptionWorker worker;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // No job is sent. The loop polls every 5 ms, for at most 10 s, until the fake has seen two
  // releases; the 20 ms idle time has to bring these about.
  while (worker.fakes.transcriber->releases() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(worker.fakes.transcriber->releases(), 2);
}

}  // namespace
}  // namespace sayloom::runtime
