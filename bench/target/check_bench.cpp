// The checks the target engine makes before every use of a registered field, against the GTK
// test program through the real AT-SPI backend:
//
// - check_slot_target, the whole of what the page's checkTarget command asks of the engine;
// - deliver_text up to the moment its first key would go out. The key input only records that
//   moment and sends nothing, so the field never changes and every round does the same work.
//   Measured twice: with the field still focused from the round before (the steady case), and
//   after the test program moved its focus to another of its fields (deliver_text then gives
//   the focus back and waits until the program shows it).
//
// The field is registered once; the rounds reuse that binding. Each benchmark also prints to
// standard error how often it called each Automation read per round and how long those calls
// took, to show where the time goes.
//
//   scripts/with-desktop -- build/release/bench/target/target_check_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/linux/automation_atspi.h"
#include "platform/linux/clipboard_x11.h"
#include "target/target_engine.h"
#include "target_app_process.h"

namespace sayloom {
namespace {

using Clock = std::chrono::steady_clock;
using platform::AutomationResult;
using platform::Element;
using platform::ElementPtr;
using platform::ProcessId;
using platform::WindowId;

// A key input that records when it was first asked to send and sends nothing. Both forms of
// send are here, with and without the stop test, so that this benchmark builds against a key
// input of either form and can compare two versions of the program; the one the interface
// declares overrides it.
class FirstKeyInput final : public platform::KeyInput {
 public:
  std::expected<std::size_t, std::string> send(std::span<const platform::KeyEvent> events,
                                               WindowId /*target*/) {
    return record(events);
  }
  std::expected<std::size_t, std::string> send(std::span<const platform::KeyEvent> events,
                                               WindowId /*target*/,
                                               const std::function<bool()>& /*stop*/) {
    return record(events);
  }

  std::optional<Clock::time_point> first_send;

 private:
  std::size_t record(std::span<const platform::KeyEvent> events) {
    if (!first_send) {
      first_send = Clock::now();
    }
    return events.size();
  }
};

// Every Automation call the engine makes goes through here to the real backend, counted and
// timed per method. The two clock reads per call cost well under a microsecond; a call that asks
// the other program something takes a bus round trip.
class CountingAutomation final : public platform::Automation {
 public:
  enum Method : std::size_t {
    kInitialize,
    kFocusedElement,
    kSameElement,
    kProcessId,
    kControlType,
    kName,
    kAutomationId,
    kClassName,
    kIsPassword,
    kIsEnabled,
    kIsKeyboardFocusable,
    kValueReadOnly,
    kBoundingRect,
    kSetFocus,
    kText,
    kCaret,
    kPlaceCaret,
    kTopLevelWindows,
    kFirstChild,
    kNextSibling,
    kNativeWindow,
    kForegroundWindow,
    kWindowExists,
    kWindowProcessId,
    kWindowTitle,
    kIsMinimized,
    kRestoreWindow,
    kActivateWindow,
    kCurrentProcessId,
    kProcessImagePath,
    kKeyHeld,
    kMethods,
  };
  static constexpr std::array<const char*, kMethods> kNames = {"initialize",
                                                               "focused_element",
                                                               "same_element",
                                                               "process_id",
                                                               "control_type",
                                                               "name",
                                                               "automation_id",
                                                               "class_name",
                                                               "is_password",
                                                               "is_enabled",
                                                               "is_keyboard_focusable",
                                                               "value_read_only",
                                                               "bounding_rect",
                                                               "set_focus",
                                                               "text",
                                                               "caret",
                                                               "place_caret",
                                                               "top_level_windows",
                                                               "first_child",
                                                               "next_sibling",
                                                               "native_window",
                                                               "foreground_window",
                                                               "window_exists",
                                                               "window_process_id",
                                                               "window_title",
                                                               "is_minimized",
                                                               "restore_window",
                                                               "activate_window",
                                                               "current_process_id",
                                                               "process_image_path",
                                                               "key_held"};

  struct Tally {
    std::uint64_t calls = 0;
    Clock::duration spent{};
  };

 private:
  // Calls `call`, counting it and its time under `method`.
  template <typename Call>
  auto timed(Method method, Call call) {
    struct Stop {
      Tally& tally;
      Clock::time_point start = Clock::now();
      ~Stop() {
        tally.spent += Clock::now() - start;
        ++tally.calls;
      }
    } stop{tallies_[method]};
    return call();
  }

 public:
  explicit CountingAutomation(std::shared_ptr<platform::Automation> inner)
      : inner_(std::move(inner)) {}

  platform::Automation& inner() { return *inner_; }
  void reset() { tallies_ = {}; }
  const std::array<Tally, kMethods>& tallies() const { return tallies_; }

  std::expected<void, platform::AutomationInitError> initialize() override {
    return timed(kInitialize, [&] { return inner_->initialize(); });
  }
  void push_call_limit(std::chrono::milliseconds limit) override { inner_->push_call_limit(limit); }
  void pop_call_limit() override { inner_->pop_call_limit(); }
  AutomationResult<ElementPtr> focused_element() override {
    return timed(kFocusedElement, [&] { return inner_->focused_element(); });
  }
  AutomationResult<bool> same_element(const Element& a, const Element& b) override {
    return timed(kSameElement, [&] { return inner_->same_element(a, b); });
  }
  AutomationResult<ProcessId> process_id(const Element& element) override {
    return timed(kProcessId, [&] { return inner_->process_id(element); });
  }
  AutomationResult<std::int32_t> control_type(const Element& element) override {
    return timed(kControlType, [&] { return inner_->control_type(element); });
  }
  AutomationResult<std::string> name(const Element& element) override {
    return timed(kName, [&] { return inner_->name(element); });
  }
  AutomationResult<std::string> automation_id(const Element& element) override {
    return timed(kAutomationId, [&] { return inner_->automation_id(element); });
  }
  AutomationResult<std::string> class_name(const Element& element) override {
    return timed(kClassName, [&] { return inner_->class_name(element); });
  }
  AutomationResult<bool> is_password(const Element& element) override {
    return timed(kIsPassword, [&] { return inner_->is_password(element); });
  }
  AutomationResult<bool> is_enabled(const Element& element) override {
    return timed(kIsEnabled, [&] { return inner_->is_enabled(element); });
  }
  AutomationResult<bool> is_keyboard_focusable(const Element& element) override {
    return timed(kIsKeyboardFocusable, [&] { return inner_->is_keyboard_focusable(element); });
  }
  AutomationResult<std::optional<bool>> value_read_only(const Element& element) override {
    return timed(kValueReadOnly, [&] { return inner_->value_read_only(element); });
  }
  AutomationResult<platform::Rect> bounding_rect(const Element& element) override {
    return timed(kBoundingRect, [&] { return inner_->bounding_rect(element); });
  }
  AutomationResult<void> set_focus(const Element& element) override {
    return timed(kSetFocus, [&] { return inner_->set_focus(element); });
  }
  AutomationResult<std::string> text(const Element& element) override {
    return timed(kText, [&] { return inner_->text(element); });
  }
  AutomationResult<std::optional<platform::Caret>> caret(const Element& element) override {
    return timed(kCaret, [&] { return inner_->caret(element); });
  }
  AutomationResult<void> place_caret(const Element& element, std::int32_t offset) override {
    return timed(kPlaceCaret, [&] { return inner_->place_caret(element, offset); });
  }
  AutomationResult<std::vector<ElementPtr>> top_level_windows() override {
    return timed(kTopLevelWindows, [&] { return inner_->top_level_windows(); });
  }
  AutomationResult<ElementPtr> first_child(const Element& element) override {
    return timed(kFirstChild, [&] { return inner_->first_child(element); });
  }
  AutomationResult<ElementPtr> next_sibling(const Element& element) override {
    return timed(kNextSibling, [&] { return inner_->next_sibling(element); });
  }
  AutomationResult<WindowId> native_window(const Element& window) override {
    return timed(kNativeWindow, [&] { return inner_->native_window(window); });
  }
  std::optional<WindowId> foreground_window() override {
    return timed(kForegroundWindow, [&] { return inner_->foreground_window(); });
  }
  bool window_exists(WindowId window) override {
    return timed(kWindowExists, [&] { return inner_->window_exists(window); });
  }
  std::optional<ProcessId> window_process_id(WindowId window) override {
    return timed(kWindowProcessId, [&] { return inner_->window_process_id(window); });
  }
  std::string window_title(WindowId window) override {
    return timed(kWindowTitle, [&] { return inner_->window_title(window); });
  }
  bool is_minimized(WindowId window) override {
    return timed(kIsMinimized, [&] { return inner_->is_minimized(window); });
  }
  void restore_window(WindowId window) override {
    timed(kRestoreWindow, [&] { inner_->restore_window(window); });
  }
  void activate_window(WindowId window) override {
    timed(kActivateWindow, [&] { inner_->activate_window(window); });
  }
  ProcessId current_process_id() override {
    return timed(kCurrentProcessId, [&] { return inner_->current_process_id(); });
  }
  std::expected<std::string, platform::ProcessPathError> process_image_path(
      ProcessId process) override {
    return timed(kProcessImagePath, [&] { return inner_->process_image_path(process); });
  }
  bool key_held() override {
    return timed(kKeyHeld, [&] { return inner_->key_held(); });
  }

 private:
  std::shared_ptr<platform::Automation> inner_;
  std::array<Tally, kMethods> tallies_{};
};

struct Session {
  std::shared_ptr<CountingAutomation> automation;
  std::shared_ptr<FirstKeyInput> keys = std::make_shared<FirstKeyInput>();
  std::optional<target::TargetEngine> engine;
  std::unique_ptr<target_test::TargetAppProcess> app;
  std::atomic<std::uint64_t> generation{1};
  std::string error;
  // The breakdown of each benchmark's last run (Google Benchmark runs a benchmark several times
  // while it picks the number of rounds), printed once at the end.
  std::map<std::string, std::string> breakdowns;

  ~Session() {
    for (const auto& [name, text] : breakdowns) {
      std::fputs(text.c_str(), stderr);
    }
  }

  Session() {
    automation =
        std::make_shared<CountingAutomation>(std::make_shared<platform::AutomationAtspi>());
    auto made =
        target::init_ui_automation({automation, keys, platform::ClipboardX11::create(), {}});
    if (!made) {
      error = made.error();
      return;
    }
    engine.emplace(std::move(*made));
    app = std::make_unique<target_test::TargetAppProcess>(
        std::vector<std::string>{"--focus", "single"});
    if (!focused_on("single")) {
      error = "the test program did not come up with its single-line entry focused";
      return;
    }
    auto registered = target::register_focused_target(*engine, 0, generation, generation.load());
    if (!registered) {
      error = registered.error();
    }
  }

  // Waits until the focused element of the active window has accessible id `id`. Asked of the
  // backend directly, so that the waiting is not counted.
  bool focused_on(const std::string& id) {
    return target_test::wait_until(
        [&] {
          auto focused = automation->inner().focused_element();
          return focused && automation->inner().automation_id(**focused) == id;
        },
        std::chrono::seconds(10));
  }
};

Session& session() {
  static Session instance;
  return instance;
}

// Calls per round and milliseconds per round of every Automation method the benchmark used.
void keep_breakdown(Session& s, const char* benchmark, std::uint64_t rounds) {
  if (rounds == 0) {
    return;
  }
  std::string text;
  auto line = [&](const char* format, auto... values) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, values...);
    text += buffer;
  };
  line("%s: Automation calls per round (%llu rounds)\n", benchmark,
       static_cast<unsigned long long>(rounds));
  double total_calls = 0;
  double total_ms = 0;
  const auto& tallies = s.automation->tallies();
  for (std::size_t method = 0; method < tallies.size(); ++method) {
    if (tallies[method].calls == 0) {
      continue;
    }
    double calls = static_cast<double>(tallies[method].calls) / static_cast<double>(rounds);
    double ms = std::chrono::duration<double, std::milli>(tallies[method].spent).count() /
                static_cast<double>(rounds);
    total_calls += calls;
    total_ms += ms;
    line("  %-22s %6.2f calls %8.3f ms\n", CountingAutomation::kNames[method], calls, ms);
  }
  line("  %-22s %6.2f calls %8.3f ms\n", "all", total_calls, total_ms);
  s.breakdowns[benchmark] = std::move(text);
}

// How many rounds a benchmark runs: `fixed` when not 0, else as many as fit in 3 s. The
// environment variable SAYLOOM_BENCH_ROUNDS sets the count for all of them, so that a count of
// what they ask the accessibility bus (bench/target/round_trips.py) divides by a known number.
void set_rounds(benchmark::internal::Benchmark* benchmark, int fixed) {
  const char* forced = std::getenv("SAYLOOM_BENCH_ROUNDS");
  if (forced != nullptr && std::atoi(forced) > 0) {
    benchmark->Iterations(std::atoi(forced));
  } else if (fixed > 0) {
    benchmark->Iterations(fixed);
  } else {
    benchmark->MinTime(3.0);
  }
}
void for_three_seconds(benchmark::internal::Benchmark* benchmark) {
  set_rounds(benchmark, 0);
}
void hundred_rounds(benchmark::internal::Benchmark* benchmark) {
  set_rounds(benchmark, 100);
}

void BM_CheckSlotTarget(benchmark::State& state) {
  Session& s = session();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  s.automation->reset();
  for (auto _ : state) {
    auto checked = target::check_slot_target(*s.engine, 0);
    if (!checked) {
      state.SkipWithError(checked.error().c_str());
      return;
    }
  }
  keep_breakdown(s, "BM_CheckSlotTarget", state.iterations());
}
BENCHMARK(BM_CheckSlotTarget)
    ->Apply(for_three_seconds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One call of deliver_text, timed from its start to the moment of its first key. False (with
// the benchmark skipped) when it refused or never came to a key.
bool deliver_to_first_key(benchmark::State& state, Session& s) {
  s.keys->first_send.reset();
  bool sent = false;
  auto start = Clock::now();
  auto delivered =
      target::deliver_text(*s.engine, 0, "가", s.generation, s.generation.load(), sent);
  if (!delivered) {
    state.SkipWithError(delivered.error().c_str());
    return false;
  }
  if (!s.keys->first_send) {
    state.SkipWithError("deliver_text returned without sending a key");
    return false;
  }
  state.SetIterationTime(std::chrono::duration<double>(*s.keys->first_send - start).count());
  return true;
}

void BM_DeliverToFirstKey(benchmark::State& state) {
  Session& s = session();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  s.automation->reset();
  for (auto _ : state) {
    if (!deliver_to_first_key(state, s)) {
      return;
    }
  }
  keep_breakdown(s, "BM_DeliverToFirstKey", state.iterations());
}
BENCHMARK(BM_DeliverToFirstKey)
    ->Apply(for_three_seconds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DeliverToFirstKeyFromOtherField(benchmark::State& state) {
  Session& s = session();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  s.automation->reset();
  for (auto _ : state) {
    if (s.app->command("focus multi") != "ok" || !s.focused_on("multi")) {
      state.SkipWithError("the test program did not move its focus to its text view");
      return;
    }
    if (!deliver_to_first_key(state, s)) {
      return;
    }
  }
  keep_breakdown(s, "BM_DeliverToFirstKeyFromOtherField", state.iterations());
}
BENCHMARK(BM_DeliverToFirstKeyFromOtherField)
    ->Apply(hundred_rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sayloom
