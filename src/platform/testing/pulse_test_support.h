#pragma once

// Helpers for tests that run against the PulseAudio test server of scripts/with-desktop.
// Test code only; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sayloom::platform::testing {

// The value of an environment variable, or an empty text when it is unset.
std::string env(const char* name);

// Whether the test server is running and names the test device in `device_variable`.
bool pulse_test_server_ready(const char* device_variable);

// Runs a command and returns its standard output.
std::string run_command(const std::string& command);

// A server module loaded for one test and unloaded by its index when the test is done with it
// (or earlier, when the test unplugs it).
class PulseModule {
 public:
  explicit PulseModule(const std::string& arguments);
  ~PulseModule() { unload(); }
  PulseModule(const PulseModule&) = delete;
  PulseModule& operator=(const PulseModule&) = delete;
  bool loaded() const { return !index_.empty(); }
  void unload();

 private:
  std::string index_;
};

struct Wav {
  std::uint32_t rate = 0;
  std::vector<float> mono;
};

// Reads a 16-bit PCM mono WAV file, as espeak-ng writes it.
std::optional<Wav> read_wav(const std::filesystem::path& path);

// The largest normalised correlation of `reference` against `signal` over lags within `search`
// samples of `guess`.
double best_correlation(const std::vector<float>& signal, const std::vector<float>& reference,
                        std::int64_t guess, std::int64_t search);

// The index of the first sample louder than `threshold`, or -1.
std::int64_t first_loud(const std::vector<float>& samples, float threshold);

}  // namespace sayloom::platform::testing

// Skips the current test unless the test server and the named test device are there.
#define SAYLOOM_REQUIRE_PULSE_TEST_SERVER(device_variable)                       \
  if (!::sayloom::platform::testing::pulse_test_server_ready(device_variable)) { \
    GTEST_SKIP() << "needs the PulseAudio test server of scripts/with-desktop";  \
  }
