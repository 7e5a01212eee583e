/*
 * Exercises the three page commands through a fake shell, with each test acting as the runtime
 * worker. A PageFixture adds the "main" and "recording" windows, seeds the Bridge with a snapshot
 * of sequence 7, attaches an AppContext and collects the handlers that page_commands returns.
 * `call` invokes a handler and returns an AnswerSink that receives the answer. `settle` runs the
 * posted pool tasks on the test thread, for answers that need nothing more.
 * `run_pool_in_background` runs them on a thread instead, so the test can pull each BridgeRequest
 * off the queue and reply to it, drop it or cancel it.
 */
#include "runtime/page_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/linux/settings_launcher_desktop.h"
#include "platform/testing/fake_audio_host.h"
#include "platform/testing/fake_settings_launcher.h"
#include "platform/testing/fake_shell.h"
#include "protocol/command.h"

namespace sayloom::runtime {
namespace {

using platform::testing::FakeShell;
using namespace std::chrono_literals;

// What the page's promise settled with.
struct Answer {
  bool ok = false;
  std::string body;
  // The defaulted comparison lets EXPECT_EQ check `ok` and `body` together against `refused(...)`
  // or a literal Answer.
  bool operator==(const Answer&) const = default;
};

// Receives one answer, from any thread.
class AnswerSink final : public platform::CommandReply::Sink {
 public:
  // Stores the answer under the lock and notifies after releasing it, so a thread woken in `wait`
  // can take the lock at once; a second call would overwrite the first answer.
  void finish(bool ok, std::string body) override {
    {
      std::lock_guard lock(mutex_);
      answer_ = Answer{ok, std::move(body)};
    }
    changed_.notify_all();
  }
  // A non-blocking look that is empty until `finish` has run; it suits answers produced
  // synchronously or by `settle`.
  std::optional<Answer> answer() const {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  // Blocks until an answer is stored or `timeout` (10 s by default) passes, then returns whatever
  // is there, so a missing answer shows as an empty optional instead of a hung test.
  std::optional<Answer> wait(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
    return answer_;
  }

 private:
  // Mutable so that the const `answer()` can still lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Answer> answer_;
};

// Builds the failed Answer that a refusal with `text` should produce.
Answer refused(std::string_view text) {
  return {false, std::string(text)};
}

// The three page commands on a fake shell; the test stands in for the runtime worker.
struct PageFixture {
  // The windows and the seeded snapshot come first, so snapshot answers have known bytes; the
  // handlers are taken only after `attach`, because handlers called on an unattached context
  // refuse for the missing bridge.
  explicit PageFixture(AppContext::Options options = {}) {
    for (const char* label : {"main", "recording"}) {
      platform::WindowConfig config;
      config.label = label;
      shell.add_window(config);
    }
    protocol::StateSnapshot first;
    first.activity = "대기";
    first.sequence = 7;
    bridge.published->replace(protocol::PublishedSnapshot::make(first));
    // The fixture's fake launcher is filled in only when the caller gave none, which lets a test
    // inject its own launcher, such as MissingProgramLauncher.
    if (!options.settings) {
      options.settings = settings;
    }
    context = std::make_shared<AppContext>(std::move(options));
    context->attach(shell, bridge);
    for (auto& [name, handler] : page_commands(context)) {
      handlers.emplace(name, std::move(handler));
    }
  }
  // A std::thread that is still joinable when destroyed terminates the process, so a background
  // pool is joined here if the test did not join it already.
  ~PageFixture() {
    if (pool.joinable()) {
      pool.join();
    }
  }

  // Calls a page command as the shell would; the answer arrives in the returned sink.
  std::shared_ptr<AnswerSink> call(const std::string& name, const std::string& window,
                                   const std::string& args) {
    auto sink = std::make_shared<AnswerSink>();
    handlers.at(name)(platform::CommandCall{name, window, args}, platform::CommandReply(sink));
    return sink;
  }
  // Runs the pool tasks on the test thread: for answers that wait for nothing.
  std::optional<Answer> settle(const std::shared_ptr<AnswerSink>& sink) {
    shell.run_posted_tasks();
    return sink->answer();
  }
  // Runs the pool tasks on their own thread, for answers that wait for the runtime.
  void run_pool_in_background() {
    // The thread captures `this`; it must be joined, by the test or by the destructor, before the
    // fixture's members go away.
    pool = std::thread([this] { shell.run_posted_tasks(); });
  }
  BridgeRequest next_request() {
    // Waits at most 10 s for the next queued request, and flags the test when none comes.
    auto request = requests.receive_until(std::chrono::steady_clock::now() + 10s);
    EXPECT_TRUE(request);
    return std::move(*request);
  }

  FakeShell shell;
  // `made` is declared before `bridge` and `requests`, which refer into it; members initialise in
  // declaration order, so moving those references above it would bind them to an unconstructed
  // object.
  BridgeAndQueue made = make_bridge(protocol::PublishedSnapshot(), system_clock());
  Bridge& bridge = made.bridge;
  Receiver<BridgeRequest>& requests = made.requests;
  std::shared_ptr<AppContext> context;
  std::map<std::string, platform::CommandHandler> handlers;
  // The fake records each `privacy` value it is asked to open with, in `opened`.
  std::shared_ptr<platform::FakeSettingsLauncher> settings =
      std::make_shared<platform::FakeSettingsLauncher>();
  std::thread pool;
};

std::string dispatch_args(const std::string& command_json) {
  // Wraps a command's JSON as dispatch's `command` argument: `{"op":"stop"}` becomes
  // `{"command":{"op":"stop"}}`.
  return R"({"command":)" + command_json + "}";
}

// --- Window rights ------------------------------------------------------------------------------

TEST(PageCommandsTest, TheWidgetMaySendItsEightOperationsAndMainEveryOne) {
  // Each operation index is looked up by its name in kCommandOpNames and checked against this set.
  const std::set<std::string_view> widget_ops = {"widgetCollapse", "widget",   "widgetTarget",
                                                 "widgetRecord",   "snapshot", "stop",
                                                 "cancel",         "show"};
  for (std::size_t op = 0; op < protocol::kCommandOpCount; ++op) {
    const std::string_view name = protocol::kCommandOpNames[op];
    SCOPED_TRACE(name);
    EXPECT_TRUE(window_may_send("main", op));
    EXPECT_EQ(window_may_send("recording", op), widget_ops.contains(name));
    // Labels must match exactly: a different case, a trailing space or an extra suffix gets no
    // rights.
    for (std::string_view other : {"", "Main", "main ", "recording2", "settings"}) {
      EXPECT_FALSE(window_may_send(other, op));
    }
  }
  // The index one past the last operation is refused, even for "main".
  EXPECT_FALSE(window_may_send("main", protocol::kCommandOpCount));
  EXPECT_FALSE(window_may_send("recording", protocol::kCommandOpCount));
}

TEST(PageCommandsTest, AWindowWithoutTheRightIsRefusedAndNothingIsQueued) {
  struct Case {
    std::string window;
    std::string command;
  };
  // Three of these are operations outside the widget's eight; the other two come from a label with
  // no rights at all.
  const std::vector<Case> cases = {
      {"recording", R"({"op":"record","prepared":false})"},
      {"recording", R"({"op":"guidedCapture","slot":1})"},
      {"recording", R"({"op":"settings","settings":null})"},
      {"other", R"({"op":"snapshot"})"},
      {"other", R"({"op":"show"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window + " " + c.command);
    PageFixture f;
    auto sink = f.call("dispatch", c.window, dispatch_args(c.command));
    // Of these cases, only `{"op":"settings","settings":null}` contains this word.
    if (c.command.contains("settings")) {
      // A malformed request is refused for its arguments before its window is looked at.
      auto answer = f.settle(sink);
      ASSERT_TRUE(answer);
      EXPECT_TRUE(answer->body.starts_with("invalid args `command` for command `dispatch`: "))
          << answer->body;
      continue;
    }
    EXPECT_EQ(f.settle(sink), refused(kWindowNotAllowedMessage));
    // The refusal comes before any queueing: nothing reaches the worker, and the registration flag
    // stays down even for guidedCapture.
    EXPECT_FALSE(f.requests.try_receive());
    EXPECT_FALSE(f.context->registration_in_progress().load());
  }
}

TEST(PageCommandsTest, SnapshotIsAnsweredAtOnceWithThePublishedBytes) {
  PageFixture f;
  for (const char* window : {"main", "recording"}) {
    auto sink = f.call("dispatch", window, dispatch_args(R"({"op":"snapshot"})"));
    auto answer = f.settle(sink);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    // The body is byte-equal to the Bridge's stored JSON, and nothing is queued, so snapshot is
    // answered without the worker.
    EXPECT_EQ(answer->body, f.bridge.published->read().json());
  }
  EXPECT_FALSE(f.requests.try_receive());
}

TEST(PageCommandsTest, ArgumentsThatAreMissingOrDoNotDecodeAreRefusedWithTheShellsText) {
  PageFixture f;
  // `{}` lacks the key, so missing_key_text appears nested inside invalid_args_text.
  auto missing = f.settle(f.call("dispatch", "main", "{}"));
  EXPECT_EQ(missing, refused("invalid args `command` for command `dispatch`: command dispatch "
                             "missing required key command"));
  // An unknown op is refused in the decoder's words; only the start of the text is compared.
  auto unknown = f.settle(f.call("dispatch", "main", dispatch_args(R"({"op":"fly"})")));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->ok);
  EXPECT_TRUE(
      unknown->body.starts_with("invalid args `command` for command `dispatch`: unknown "
                                "variant `fly`"))
      << unknown->body;
  EXPECT_FALSE(f.requests.try_receive());
}

// The JSON parser holds no integer beyond 64 bits; such a request is still refused for the field
// that holds the integer, in the decoder's words, never with the parser's number error.
TEST(PageCommandsTest, AnIntegerBeyondSixtyFourBitsIsRefusedForItsField) {
  const std::string prefix = "invalid args `command` for command `dispatch`: ";
  struct Case {
    std::string command;
    std::string reason;
  };
  // One case overflows u64, one uses the array form with a value below the i8 range, one puts a
  // huge number where a string belongs, and one nests an oversized gainDb inside settings; each
  // time the field's own type names the error.
  const std::vector<Case> cases = {
      {R"({"op":"recordNote","id":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u64"},
      {R"(["micPlay","a",-9223372036854775809])",
       "invalid value: integer `-9223372036854775809`, expected i8"},
      {R"({"op":"deleteModel","model":123456789012345678901234567890})",
       "invalid type: integer `123456789012345678901234567890`, expected a string"},
      {R"({"op":"settings","settings":{"model":"small","correction":true,"rules":[],)"
       R"("shortcuts":[],"theme":"dark","microphone":{"gainDb":99999999999999999999}}})",
       "invalid value: integer `99999999999999999999`, expected i8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    PageFixture f;
    auto answer = f.settle(f.call("dispatch", "main", dispatch_args(c.command)));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, prefix + c.reason);
    EXPECT_FALSE(f.requests.try_receive());
  }
}

TEST(PageCommandsTest, AQueuedRequestIsAnsweredWithTheWorkersPublicationOrItsError) {
  PageFixture f;
  // All three are posted before the pool runs, and the test receives them in the order they were
  // made.
  auto ok = f.call("dispatch", "recording", dispatch_args(R"({"op":"stop"})"));
  auto bad = f.call("dispatch", "main", dispatch_args(R"({"op":"restore"})"));
  auto dropped = f.call("dispatch", "main", dispatch_args(R"({"op":"correct"})"));
  f.run_pool_in_background();

  BridgeRequest stop = f.next_request();
  EXPECT_TRUE(std::holds_alternative<protocol::Stop>(stop.command));
  protocol::StateSnapshot next;
  next.sequence = 8;
  const protocol::PublishedSnapshot publication = protocol::PublishedSnapshot::make(next);
  // The worker's publication, sequence 8 here, becomes the success body through its JSON text.
  ASSERT_TRUE(stop.reply->try_send(publication));
  BridgeRequest restore = f.next_request();
  // The worker's error text becomes the body of the refusal word for word.
  ASSERT_TRUE(restore.reply->try_send(std::unexpected(std::string("되돌릴 내용이 없습니다."))));
  BridgeRequest correct = f.next_request();
  // Dropping the reply sender without sending anything reaches the page as kWorkerGoneMessage.
  correct.reply.reset();

  EXPECT_EQ(ok->wait(), (Answer{true, publication.json()}));
  EXPECT_EQ(bad->wait(), refused("되돌릴 내용이 없습니다."));
  EXPECT_EQ(dropped->wait(), refused(kWorkerGoneMessage));
}

TEST(PageCommandsTest, AFullQueueIsReportedAtOnce) {
  PageFixture f;
  // The queue is filled to capacity directly, so the page's request finds no room and is refused
  // at once; `settle` needs no worker for that.
  for (std::size_t i = 0; i < kRequestQueueCapacity; ++i) {
    ASSERT_TRUE(bridge_send(f.bridge, protocol::Show{}, std::nullopt));
  }
  auto sink = f.call("dispatch", "main", dispatch_args(R"({"op":"show"})"));
  EXPECT_EQ(f.settle(sink), refused(kQueueFullMessage));
}

TEST(PageCommandsTest, CallsBeforeSetupAreRefusedForTheMissingBridge) {
  auto context = std::make_shared<AppContext>();
  auto commands = page_commands(context);
  auto sink = std::make_shared<AnswerSink>();
  // The context was never attached, and the first handler is taken to be dispatch; the refusal
  // arrives synchronously, with no pool run.
  commands[0].second({"dispatch", "main", dispatch_args(R"({"op":"snapshot"})")},
                     platform::CommandReply(sink));
  ASSERT_TRUE(sink->answer());
  EXPECT_FALSE(sink->answer()->ok);
  // The text names both the missing `bridge` and the command that needed it.
  EXPECT_TRUE(sink->answer()->body.contains("`bridge`")) << sink->answer()->body;
  EXPECT_TRUE(sink->answer()->body.contains("`dispatch`")) << sink->answer()->body;
}

// --- Guided registration ------------------------------------------------------------------------

AppContext::Options no_delay() {
  AppContext::Options options;
  // With zero delay the registration does not wait before reading the focused field.
  options.guidedCaptureDelay = 0ms;
  return options;
}

TEST(PageCommandsTest, AGuidedRegistrationStepsAsideThenQueuesItsCaptureWithItsGeneration) {
  PageFixture f(no_delay());
  // The window starts visible but unfocused, so seeing it focused at the end shows that the
  // registration brought it back and focused it.
  f.shell.update_window("main", [](auto& w) {
    w.visible = true;
    w.focused = false;
  });
  auto sink = f.call("dispatch", "main", dispatch_args(R"({"op":"guidedCapture","slot":2})"));
  f.run_pool_in_background();

  BridgeRequest capture = f.next_request();
  EXPECT_EQ(capture.command, protocol::Command(protocol::Capture{.slot = 2}));
  // Raised once, by the registration itself, and carried by its request.
  EXPECT_EQ(f.bridge.generation->load(), 1U);
  EXPECT_EQ(capture.generation, 1U);
  // While the capture request is still unanswered, the window stays minimized and the flag stays
  // set.
  EXPECT_TRUE(f.shell.window("main")->minimized);
  EXPECT_TRUE(f.context->registration_in_progress().load());

  protocol::StateSnapshot next;
  next.sequence = 9;
  const protocol::PublishedSnapshot publication = protocol::PublishedSnapshot::make(next);
  ASSERT_TRUE(capture.reply->try_send(publication));
  EXPECT_EQ(sink->wait(), (Answer{true, publication.json()}));
  // The window is restored on the pool thread after the reply, so joining first keeps the checks
  // below from reading it mid-restore.
  f.pool.join();
  EXPECT_FALSE(f.shell.window("main")->minimized);
  EXPECT_TRUE(f.shell.window("main")->visible);
  EXPECT_TRUE(f.shell.window("main")->focused);
  EXPECT_FALSE(f.context->registration_in_progress().load());
}

TEST(PageCommandsTest, GuidedRegistrationRefusalsLeaveTheFlagAsItWas) {
  PageFixture f(no_delay());
  // Slots 0 and 6 lie on either side of 1 to 5; both are refused without raising the generation.
  for (const char* slot : {"0", "6"}) {
    auto sink = f.call("dispatch", "main",
                       dispatch_args(std::string(R"({"op":"guidedCapture","slot":)") + slot + "}"));
    EXPECT_EQ(f.settle(sink), refused("슬롯은 1~5 사이여야 합니다."));
  }
  EXPECT_FALSE(f.context->registration_in_progress().load());
  EXPECT_EQ(f.bridge.generation->load(), 0U);

  // Setting the flag by hand makes it look as if another registration is already running.
  f.context->registration_in_progress().store(true);
  auto busy = f.call("dispatch", "main", dispatch_args(R"({"op":"guidedCapture","slot":1})"));
  EXPECT_EQ(f.settle(busy), refused(kRegistrationBusyMessage));
  EXPECT_TRUE(f.context->registration_in_progress().load());  // the running one keeps it
  EXPECT_FALSE(f.requests.try_receive());
}

TEST(PageCommandsTest, ACancelDuringTheWaitEndsTheRegistrationAndBringsTheWindowBack) {
  AppContext::Options options;
  // A 3 s delay gives the test time to send its cancel while the registration waits.
  options.guidedCaptureDelay = 3000ms;
  PageFixture f(std::move(options));
  auto sink = f.call("dispatch", "main", dispatch_args(R"({"op":"guidedCapture","slot":1})"));
  f.run_pool_in_background();
  // The cancel must come after the registration raised the counter, on the pool thread, which
  // a busy machine may start late; a cancel before that would be one the registration never
  // saw. The wait that follows is long enough for a slow test thread to send it in time.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (f.bridge.generation->load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(f.bridge.generation->load(), 1U);
  // The cancel travels through the same queue the worker reads.
  ASSERT_TRUE(bridge_send(f.bridge, protocol::Cancel{}, std::nullopt));
  EXPECT_EQ(sink->wait(), refused(kRegistrationCancelledMessage));
  f.pool.join();
  // The cancel is the only request in the queue, so the cancelled registration never queued its
  // capture.
  BridgeRequest only = f.next_request();
  EXPECT_TRUE(std::holds_alternative<protocol::Cancel>(only.command));
  EXPECT_FALSE(f.requests.try_receive());
  EXPECT_FALSE(f.shell.window("main")->minimized);
  EXPECT_FALSE(f.context->registration_in_progress().load());
}

TEST(PageCommandsTest, AWindowThatCannotBeMinimisedIsStillRestored) {
  PageFixture f(no_delay());
  // The shell refuses to minimize; the answer is kMinimizeFailedPrefix followed by the shell's
  // text, and no capture is queued.
  f.shell.set_window_error("main", "창 관리자가 거부했습니다");
  auto sink = f.call("dispatch", "main", dispatch_args(R"({"op":"guidedCapture","slot":3})"));
  EXPECT_EQ(f.settle(sink), refused("창을 최소화하지 못했습니다: 창 관리자가 거부했습니다"));
  EXPECT_FALSE(f.context->registration_in_progress().load());
  EXPECT_FALSE(f.requests.try_receive());
}

TEST(PageCommandsTest, ARegistrationWhoseQueueIsFullOrWhoseWorkerIsGoneSaysSo) {
  {
    PageFixture f(no_delay());
    // With the queue full, the registration answers with its own message instead of the general
    // one.
    for (std::size_t i = 0; i < kRequestQueueCapacity; ++i) {
      ASSERT_TRUE(bridge_send(f.bridge, protocol::Show{}, std::nullopt));
    }
    auto sink = f.call("dispatch", "main", dispatch_args(R"({"op":"guidedCapture","slot":1})"));
    EXPECT_EQ(f.settle(sink), refused(kRegistrationQueueFullMessage));
  }
  {
    PageFixture f(no_delay());
    auto sink = f.call("dispatch", "main", dispatch_args(R"({"op":"guidedCapture","slot":1})"));
    f.run_pool_in_background();
    BridgeRequest capture = f.next_request();
    // Dropping the capture's reply sender without sending stands for a worker that has gone.
    capture.reply.reset();
    EXPECT_EQ(sink->wait(), refused(kRegistrationWorkerGoneMessage));
  }
}

// --- The microphone commands --------------------------------------------------------------------

TEST(PageCommandsTest, MicrophoneInputsListsTheDevicesForTheMainWindowOnly) {
  auto host = std::make_shared<platform::FakeAudioHost>();
  for (const char* id : {"mic-a", "mic-b"}) {
    platform::FakeAudioHost::Endpoint device;
    device.endpoint = {id, platform::AudioDirection::kCapture,
                       std::string(id) == "mic-a" ? "마이크 A" : "마이크 B"};
    host->add(device);
  }
  // The default is reported by device name, not by id.
  host->set_default_input("mic-b");
  AppContext::Options options;
  options.audio = host;
  PageFixture f(std::move(options));

  // Only "main" may list the devices; the widget gets kMicrophoneWindowMessage.
  EXPECT_EQ(f.settle(f.call("microphone_inputs", "recording", "{}")),
            refused(kMicrophoneWindowMessage));
  auto answer = f.settle(f.call("microphone_inputs", "main", "{}"));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->body;
  // Each id is reported with a "wasapi:" prefix, next to its name.
  EXPECT_EQ(
      answer->body,
      R"({"default":"마이크 B","devices":[["wasapi:mic-a","마이크 A"],["wasapi:mic-b","마이크 B"]]})");

  // A failed device query is answered with the host's error text wrapped in a backend-error
  // sentence.
  host->set_query_error("Connection refused");
  auto failed = f.settle(f.call("microphone_inputs", "main", "{}"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->body, "A backend-specific error has occurred: Connection refused");
}

TEST(PageCommandsTest, SoundSettingsOpenOnlyFromTheMainWindowWithABooleanPrivacy) {
  PageFixture f;
  EXPECT_EQ(f.settle(f.call("microphone_windows_settings", "main", R"({"privacy":false})")),
            (Answer{true, "null"}));
  EXPECT_EQ(f.settle(f.call("microphone_windows_settings", "main", R"({"privacy":true})")),
            (Answer{true, "null"}));
  // `opened` holds each `privacy` value in call order; none of the refused calls below adds to it,
  // as the final size check shows.
  EXPECT_EQ(f.settings->opened, (std::vector<bool>{false, true}));

  EXPECT_EQ(f.settle(f.call("microphone_windows_settings", "recording", R"({"privacy":false})")),
            refused(kSettingsWindowMessage));
  EXPECT_EQ(f.settle(f.call("microphone_windows_settings", "main", "{}")),
            refused("invalid args `privacy` for command `microphone_windows_settings`: command "
                    "microphone_windows_settings missing required key privacy"));
  // This call comes from "recording" yet is refused for its argument: arguments are decoded before
  // the window is checked.
  auto not_bool = f.settle(f.call("microphone_windows_settings", "recording", R"({"privacy":1})"));
  ASSERT_TRUE(not_bool);
  EXPECT_TRUE(not_bool->body.starts_with(
      "invalid args `privacy` for command `microphone_windows_settings`: "))
      << not_bool->body;
  EXPECT_EQ(f.settings->opened.size(), 2U);
}

// Starts a settings program that is not installed.
class MissingProgramLauncher final : public platform::SettingsLauncher {
 public:
  // Ignores `privacy` and tries to start a program at a path that does not exist, so
  // start_detached fails.
  std::expected<void, std::string> open_sound_settings(bool) override {
    return platform::start_detached({"/nonexistent/sayloom-sound-settings", "sound"});
  }
};

TEST(PageCommandsTest, SoundSettingsThatCannotStartAnswerWithTheSystemsText) {
  AppContext::Options options;
  options.settings = std::make_shared<MissingProgramLauncher>();
  PageFixture f(std::move(options));
  // The answer is the system's own text for a missing file.
  EXPECT_EQ(f.settle(f.call("microphone_windows_settings", "main", R"({"privacy":false})")),
            refused("No such file or directory"));
}

}  // namespace
}  // namespace sayloom::runtime
