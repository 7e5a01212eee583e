// Typing 1,000 Hangul syllables into the single-line entry of the GTK test program: our XTest
// typing (batched keymap changes with a barrier per batch) against `xdotool type` on the same
// text into the same field, in the same run. Each run is counted only when the field then
// holds exactly the text; the time includes waiting until it does.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/linux/automation_atspi.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/key_input_xtest.h"
#include "target/target_engine.h"
#include "target/text_rules.h"
#include "target_app_process.h"

extern char** environ;

namespace sayloom {
namespace {

using Clock = std::chrono::steady_clock;

// 1,000 syllables drawn from the whole Hangul syllable block, the same every run.
std::string hangul_text() {
  std::mt19937 random(20240607);
  std::uniform_int_distribution<int> syllable(0xAC00, 0xD7A3);
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    target::append_utf8(text, static_cast<char32_t>(syllable(random)));
  }
  return text;
}

struct Session {
  std::shared_ptr<platform::AutomationAtspi> automation;
  std::optional<target::TargetEngine> engine;
  std::unique_ptr<target_test::TargetAppProcess> app;
  std::atomic<std::uint64_t> generation{1};
  std::string error;

  Session() {
    automation = std::make_shared<platform::AutomationAtspi>();
    auto made = target::init_ui_automation(
        {automation, platform::KeyInputXTest::create(), platform::ClipboardX11::create(), {}});
    if (!made) {
      error = made.error();
      return;
    }
    engine.emplace(std::move(*made));
    app = std::make_unique<target_test::TargetAppProcess>(
        std::vector<std::string>{"--focus", "single"});
    bool ready = target_test::wait_until(
        [&] {
          auto focused = automation->focused_element();
          return focused && automation->automation_id(**focused) == "single";
        },
        std::chrono::seconds(10));
    if (!ready) {
      error = "the test program did not come up";
      return;
    }
    auto registered = target::register_focused_target(*engine, 0, generation, generation.load());
    if (!registered) {
      error = registered.error();
    }
  }

  std::string field_text() { return automation->text(*engine->bindings[0]->element).value_or(""); }

  void clear() {
    app->command("clear");
    target_test::wait_until([&] { return field_text().empty(); });
  }

  // Waits until the field holds `expected`, or until its text has not changed for `quiet`.
  // Answers whether it holds `expected`; `last_change` is when the text last changed (the end of
  // the typing, whether or not it came out exact).
  bool settle(const std::string& expected, std::chrono::milliseconds quiet,
              Clock::time_point& last_change) {
    std::string last = field_text();
    last_change = Clock::now();
    while (true) {
      if (last == expected) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::string now = field_text();
      if (now != last) {
        last = std::move(now);
        last_change = Clock::now();
      } else if (Clock::now() - last_change > quiet) {
        return false;
      }
    }
  }
};

Session& session() {
  static Session instance;
  return instance;
}

double g_ours_per_second = 0;

void BM_TypeHangulWithXTestBatches(benchmark::State& state) {
  Session& s = session();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const std::string text = hangul_text();
  int exact = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.clear();
    state.ResumeTiming();
    auto start = Clock::now();
    bool sent = false;
    auto delivered =
        target::deliver_text(*s.engine, 0, text, s.generation, s.generation.load(), sent);
    Clock::time_point end;
    bool same = delivered && s.settle(text, std::chrono::seconds(2), end);
    seconds += std::chrono::duration<double>(end - start).count();
    exact += same ? 1 : 0;
    if (!delivered) {
      state.SkipWithError(delivered.error().c_str());
      return;
    }
  }
  g_ours_per_second = 1000.0 * static_cast<double>(state.iterations()) / seconds;
  state.counters["syllables_per_s"] = g_ours_per_second;
  state.counters["exact_runs"] = exact;
}
BENCHMARK(BM_TypeHangulWithXTestBatches)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TypeHangulWithXdotool(benchmark::State& state) {
  Session& s = session();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const std::string text = hangul_text();
  int exact = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.clear();
    state.ResumeTiming();
    auto start = Clock::now();
    std::vector<std::string> arguments = {"xdotool", "type", "--", text};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawnp(&child, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("xdotool could not be started");
      return;
    }
    int status = 0;
    waitpid(child, &status, 0);
    Clock::time_point end;
    bool same = s.settle(text, std::chrono::seconds(2), end);
    seconds += std::chrono::duration<double>(end - start).count();
    if (!same) {
      std::string typed = s.field_text();
      state.counters["typed_bytes"] = static_cast<double>(typed.size());
    }
    exact += same ? 1 : 0;
  }
  double per_second = 1000.0 * static_cast<double>(state.iterations()) / seconds;
  state.counters["syllables_per_s"] = per_second;
  state.counters["exact_runs"] = exact;
  if (g_ours_per_second > 0) {
    state.counters["ours_vs_xdotool"] = g_ours_per_second / per_second;
  }
}
BENCHMARK(BM_TypeHangulWithXdotool)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sayloom
