/*
 * Scripted fakes for the runtime's services: clock, microphones, microphone test, transcriber and
 * input-target tables. FakeServices bundles them as shared instances and hands them out as
 * Services. Each fake pops queued answers from the front, falls back to a fixed default when its
 * queue is empty, and records its calls for the tests to inspect. The transcriber locks a mutex
 * because it answers on the transcription worker's thread and can be held until the test releases
 * it. Target tables share a FakeTargetState between the table the runtime owns and the test, which
 * gets it in advance through prepare_next.
 */
#include "runtime/testing/fake_services.h"

#include <cmath>
#include <thread>
#include <utility>

#include "audio/resample.h"

namespace sayloom::runtime::testing {

// --- Clock ---

FakeClock::FakeClock(std::uint64_t unix_ms)
    : monotonic_ns_(std::chrono::nanoseconds(std::chrono::hours(1)).count()), unix_ms_(unix_ms) {}

// The atomic nanosecond count is converted to the instant's own duration, so any thread can read
// the time.
MonotonicInstant FakeClock::monotonic_now() {
  return MonotonicInstant(std::chrono::duration_cast<MonotonicInstant::duration>(
      std::chrono::nanoseconds(monotonic_ns_.load())));
}

std::uint64_t FakeClock::now_unix_ms() {
  return unix_ms_.load();
}

// Both clocks advance together, but wall time drops sub-millisecond parts. Two steps of 500 µs add
// 1,000,000 ns to monotonic time and 0 ms to unix time.
void FakeClock::advance(std::chrono::nanoseconds step) {
  monotonic_ns_.fetch_add(step.count());
  unix_ms_.fetch_add(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(step).count()));
}

// Moves only the wall clock; monotonic time is left alone.
void FakeClock::set_unix_ms(std::uint64_t unix_ms) {
  unix_ms_.store(unix_ms);
}

// --- Microphone ---

FakeCapture::FakeCapture(FakeCaptureScript script, std::shared_ptr<FakeCaptureRecord> record)
    : script_(std::move(script)), record_(std::move(record)) {}

// The record is shared with the microphones fake, so it outlives the capture and lets a test see
// that the runtime released it.
FakeCapture::~FakeCapture() {
  record_->dropped = true;
}

std::expected<audio::CaptureLevels, std::string> FakeCapture::drain_capture() {
  ++record_->drains;
  // With no chunks left, the capture either reports the end-of-capture error or returns zero
  // levels, depending on the script.
  if (script_.chunks.empty()) {
    if (script_.endsAfterChunks) {
      return std::unexpected(std::string(audio::kCaptureEndedMessage));
    }
    return audio::CaptureLevels{};
  }
  // Each drain consumes one chunk. For {0.5, -0.5}, squares = 0.5, rms = sqrt(0.5 / 2) = 0.5 and
  // peak = 0.5.
  std::vector<float> chunk = std::move(script_.chunks.front());
  script_.chunks.pop_front();
  double squares = 0;
  float peak = 0;
  for (const float sample : chunk) {
    squares += double(sample) * sample;
    peak = std::max(peak, std::fabs(sample));
  }
  // The peak is a running maximum over all drained chunks; it becomes sourcePeak when the capture
  // finishes.
  peak_ = std::max(peak_, peak);
  samples_.insert(samples_.end(), chunk.begin(), chunk.end());
  // An empty chunk yields rms 0 rather than dividing 0 by 0.
  const float rms = chunk.empty() ? 0.0F : static_cast<float>(std::sqrt(squares / chunk.size()));
  return audio::CaptureLevels{.rms = rms, .peak = peak};
}

audio::CapturedAudio FakeCapture::finish_capture_resample() {
  record_->finished = true;
  // Chunks that were never drained are appended before resampling, so finishing returns all the
  // scripted audio.
  while (!script_.chunks.empty()) {
    samples_.insert(samples_.end(), script_.chunks.front().begin(), script_.chunks.front().end());
    script_.chunks.pop_front();
  }
  return audio::CapturedAudio{
      .samples = audio::resample_to_16k(samples_, script_.sampleRate),
      .sourcePeak = peak_,
      .error = script_.finishError,
  };
}

void FakeMicrophones::push_open(std::expected<FakeCaptureScript, std::string> answer) {
  answers_.push_back(std::move(answer));
}

std::expected<std::unique_ptr<OpenCapture>, std::string> FakeMicrophones::open_microphone(
    const corvane::MicrophoneSettings& microphone, std::uint64_t max_seconds, std::int8_t gain_db) {
  // The call is recorded even when the scripted answer is a failure.
  calls_.push_back({microphone, max_seconds, gain_db});
  // With nothing queued, opening succeeds with an empty script: no chunks and no error.
  std::expected<FakeCaptureScript, std::string> answer = FakeCaptureScript{};
  if (!answers_.empty()) {
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  if (!answer) {
    return std::unexpected(std::move(answer.error()));
  }
  // Each opened capture gets its own record, kept in order so tests can inspect every capture.
  auto record = std::make_shared<FakeCaptureRecord>();
  captures_.push_back(record);
  return std::make_unique<FakeCapture>(std::move(*answer), std::move(record));
}

// --- Microphone test ---

void FakeMicTest::reset() {
  ++resets_;
  published_ = {};
}

std::expected<void, std::string> FakeMicTest::start(std::string id,
                                                    const corvane::MicrophoneSettings&) {
  // A new start clears the previous test's publication, including its play count.
  published_ = {};
  published_.id = std::move(id);
  if (startFailure) {
    published_.phase = "failed";
    published_.error = *startFailure;
    return std::unexpected(*startFailure);
  }
  published_.phase = "recording";
  return {};
}

std::expected<void, std::string> FakeMicTest::finish() {
  // Finishing works only while recording; after a failure or a second finish it returns an error.
  if (published_.phase != "recording") {
    return std::unexpected(std::string("테스트 녹음이 끝났습니다."));
  }
  published_.phase = "ready";
  return {};
}

std::expected<void, std::string> FakeMicTest::play(std::int8_t) {
  // Each play raises playId whatever the phase.
  ++published_.playId;
  published_.phase = "playing";
  return {};
}

void FakeMicTest::stop_playback() {
  // Stopping is a no-op unless something is playing.
  if (published_.phase == "playing") {
    published_.phase = "ready";
  }
}

MicTestTick FakeMicTest::tick() {
  // An empty queue yields MicTestNothing, so ticks are harmless unless a test queues events.
  if (ticks_.empty()) {
    return MicTestNothing{};
  }
  MicTestTick tick = ticks_.front();
  ticks_.pop_front();
  return tick;
}

// --- Transcription ---

void FakeTranscriber::push(FakeTranscription answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

void FakeTranscriber::set_delete_result(std::expected<void, std::string> result) {
  std::lock_guard lock(mutex_);
  delete_result_ = std::move(result);
}

std::expected<std::string, std::string> FakeTranscriber::answer(FakeTranscribeCall call) {
  // Calls made with nothing queued get the unscripted error rather than blocking.
  FakeTranscription scripted{std::unexpected(std::string(kUnscriptedMessage))};
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (!answers_.empty()) {
      scripted = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  // The transcription worker's own thread: taking time here is what a real engine does.
  std::this_thread::sleep_for(scripted.delay);
  {
    std::unique_lock lock(mutex_);
    // Blocks while answers are held, but for at most 30 s; after that it answers anyway.
    released_.wait_for(lock, std::chrono::seconds(30), [this] { return !held_; });
  }
  return std::move(scripted.result);
}

void FakeTranscriber::hold_answers() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeTranscriber::release_answers() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Notifies after the lock is released, so woken waiters can take it at once.
  released_.notify_all();
}

std::expected<std::string, std::string> FakeTranscriber::transcribe_local(
    const std::filesystem::path&, std::string_view model, std::span<const float> samples) {
  // Only the sample count is recorded, not the audio itself.
  return answer({.cloud = false, .model = std::string(model), .samples = samples.size()});
}

std::expected<std::string, std::string> FakeTranscriber::transcribe_cloud(
    const corvane::Settings& settings, std::span<const float> samples, const std::atomic<bool>&) {
  return answer({.cloud = true, .model = settings.model, .samples = samples.size()});
}

std::expected<void, std::string> FakeTranscriber::delete_model_file(const std::filesystem::path&,
                                                                    std::string_view model) {
  std::lock_guard lock(mutex_);
  deleted_.emplace_back(model);
  // Every delete returns the same configured result until a test changes it.
  return delete_result_;
}

void FakeTranscriber::release_model() {
  std::lock_guard lock(mutex_);
  ++releases_;
}

// Returns a copy under the lock, since calls_ may grow on the worker thread meanwhile.
std::vector<FakeTranscribeCall> FakeTranscriber::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeTranscriber::deleted() const {
  std::lock_guard lock(mutex_);
  return deleted_;
}

int FakeTranscriber::releases() const {
  std::lock_guard lock(mutex_);
  return releases_;
}

// --- Input targets ---

namespace {

// Counts itself in the state's requestLimits while it lives.
class FakeRequestLimit final : public RequestLimit {
 public:
  // The counter is shared, so each table call can record how many limits were alive when it ran.
  explicit FakeRequestLimit(std::shared_ptr<FakeTargetState> state) : state_(std::move(state)) {
    ++state_->requestLimits;
  }
  ~FakeRequestLimit() override { --state_->requestLimits; }

 private:
  std::shared_ptr<FakeTargetState> state_;
};

}  // namespace

std::unique_ptr<RequestLimit> FakeTargetTable::limit_request() {
  return std::make_unique<FakeRequestLimit>(state_);
}

std::expected<std::string, std::string> FakeTargetTable::register_focused_target(
    std::size_t index, const std::atomic<std::uint64_t>& generation, std::uint64_t ticket) {
  // Recording the live limit count lets tests check that the call ran inside a request limit.
  state_->requestLimitsAtCalls.push_back(state_->requestLimits);
  state_->registerCalls.push_back(index);
  // A ticket that no longer matches is refused before the queue is touched, so the scripted
  // registrations survive.
  if (generation.load() != ticket) {
    return std::unexpected(std::string(kOvertakenMessage));
  }
  // An empty queue reads as having no foreground field.
  if (state_->registrations.empty()) {
    return std::unexpected(std::string(kNoForegroundMessage));
  }
  auto answer = std::move(state_->registrations.front());
  state_->registrations.pop_front();
  if (!answer) {
    return std::unexpected(std::move(answer.error()));
  }
  // The binding is stored only on success, so the handler's later binding() call sees it.
  state_->bindings.at(index) = *answer;
  return answer->label;
}

std::expected<std::string, std::string> FakeTargetTable::check_slot_target(std::size_t index) {
  state_->requestLimitsAtCalls.push_back(state_->requestLimits);
  state_->checkCalls.push_back(index);
  auto& scripted = state_->checks.at(index);
  // A scripted check answer takes precedence; otherwise the answer follows whether the slot is
  // bound.
  if (!scripted.empty()) {
    auto answer = std::move(scripted.front());
    scripted.pop_front();
    return answer;
  }
  if (!state_->bindings.at(index)) {
    return std::unexpected(std::string(kNoBindingMessage));
  }
  return state_->bindings[index]->label;
}

std::expected<std::string, std::string> FakeTargetTable::refind_target(
    std::size_t index, const corvane::TargetLocator& locator) {
  state_->requestLimitsAtCalls.push_back(state_->requestLimits);
  state_->refindCalls.emplace_back(index, locator);
  auto& scripted = state_->refinds.at(index);
  // With nothing scripted, the search finds no field.
  if (scripted.empty()) {
    return std::unexpected(std::string(kFieldNotFoundMessage));
  }
  auto answer = std::move(scripted.front());
  scripted.pop_front();
  if (!answer) {
    return std::unexpected(std::move(answer.error()));
  }
  // The stored binding takes the locator actually passed, so it records exactly what was searched
  // for.
  answer->locator = locator;
  state_->bindings[index] = *answer;
  return answer->label;
}

std::expected<void, std::string> FakeTargetTable::deliver_text(std::size_t index,
                                                               std::string_view text,
                                                               const std::atomic<std::uint64_t>&,
                                                               std::uint64_t ticket, bool& sent) {
  state_->requestLimitsAtCalls.push_back(state_->requestLimits);
  state_->deliverCalls.push_back({index, std::string(text), ticket});
  FakeDelivery delivery{};
  // With nothing queued, a default FakeDelivery decides both the result and the sent flag.
  if (!state_->deliveries.empty()) {
    delivery = std::move(state_->deliveries.front());
    state_->deliveries.pop_front();
  }
  sent = delivery.sent;
  return delivery.result;
}

void FakeTargetTable::clear_binding(std::size_t index) {
  state_->bindings.at(index).reset();
}

std::optional<TargetBindingInfo> FakeTargetTable::binding(std::size_t index) const {
  return state_->bindings.at(index);
}

std::expected<std::unique_ptr<TargetTable>, std::string> FakeTargetTables::init_ui_automation() {
  if (initFailure) {
    return std::unexpected(*initFailure);
  }
  std::shared_ptr<FakeTargetState> state;
  // Prepared states are used in the order they were prepared. Later tables get fresh state, and
  // every state is kept in made_.
  if (!prepared_.empty()) {
    state = std::move(prepared_.front());
    prepared_.pop_front();
  } else {
    state = std::make_shared<FakeTargetState>();
  }
  made_.push_back(state);
  return std::make_unique<FakeTargetTable>(std::move(state));
}

std::shared_ptr<FakeTargetState> FakeTargetTables::prepare_next() {
  // Returns the state before any table exists, so a test can script a table the runtime makes
  // later.
  prepared_.push_back(std::make_shared<FakeTargetState>());
  return prepared_.back();
}

// --- Together ---

FakeServices::FakeServices()
    : clock(std::make_shared<FakeClock>()),
      microphones(std::make_shared<FakeMicrophones>()),
      micTest(std::make_shared<FakeMicTest>()),
      transcriber(std::make_shared<FakeTranscriber>()),
      targets(std::make_shared<FakeTargetTables>()) {}

Services FakeServices::services() const {
  // Member by member, so services added later start out empty here.
  Services services;
  // These are the same shared fakes the test holds, so scripting them after this call still
  // reaches the runtime.
  services.clock = clock;
  services.microphones = microphones;
  services.micTest = micTest;
  services.transcriber = transcriber;
  services.targets = targets;
  return services;
}

}  // namespace sayloom::runtime::testing
