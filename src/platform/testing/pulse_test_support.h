#pragma once

// Helpers for tests that run against the PulseAudio test server of scripts/with-desktop.
// Test code only; any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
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

// Sample formats that a test source or sink may run in, as the server names them.
enum class PulseSampleFormat { kS16LE, kS24LE, kS24In32LE, kFloat32LE };

// The server's name of the format ("s16le", "s24le", "s24-32le", "float32le").
const char* pulse_format_name(PulseSampleFormat format);

// Bytes per sample of the format.
std::size_t pulse_sample_bytes(PulseSampleFormat format);

// Interleaved samples in -1..1 written in the format (integers rounded to the nearest step and
// saturated at the top).
std::vector<std::byte> encode_samples(PulseSampleFormat format, const std::vector<float>& samples);

// The value the server sees for `value` once it is written in the format (its rounding).
float quantize_sample(PulseSampleFormat format, float value);

// One device format a test runs on: sample format, rate and channel count.
struct PulseDeviceFormat {
  PulseSampleFormat format;
  std::uint32_t rate;
  std::uint16_t channels;
};

// "s24le_48000_2": the format, rate and channel count, usable in a test's name.
std::string describe(const PulseDeviceFormat& format);
inline void PrintTo(const PulseDeviceFormat& format, std::ostream* out) {
  *out << describe(format);
}

// The formats real microphones and sound cards commonly run in, 24-bit ones included, each at a
// rate and channel count of its own.
inline constexpr PulseDeviceFormat kCommonDeviceFormats[] = {
    {PulseSampleFormat::kS24LE, 48000, 2},
    {PulseSampleFormat::kS24In32LE, 44100, 1},
    {PulseSampleFormat::kS16LE, 48000, 2},
    {PulseSampleFormat::kFloat32LE, 32000, 1},
};

// A microphone in a chosen device format, made for one test from server modules and removed
// (with its files) when the object goes. Its source is named `name` and described by it.
class TestMicrophone {
 public:
  virtual ~TestMicrophone() = default;
  virtual bool loaded() const = 0;
  const std::string& name() const { return name_; }
  const PulseDeviceFormat& format() const { return format_; }
  // True when the source runs on a clock (silence while nothing is fed); false when it delivers
  // exactly what was fed and nothing else.
  virtual bool clocked() const = 0;
  // Starts feeding `samples` (interleaved, -1..1) on a thread of its own.
  virtual void feed(const std::vector<float>& samples) = 0;
  // Waits until everything fed has gone in; false when that took longer than `limit`.
  bool wait_fed(std::chrono::milliseconds limit);

 protected:
  TestMicrophone(std::string name, const PulseDeviceFormat& format);
  // Ends the feeding thread; derived destructors call it before their modules go.
  void stop_feeding();

  std::string name_;
  PulseDeviceFormat format_;
  // A folder of its own for the FIFO or the feed file; removed by the destructor.
  std::filesystem::path folder_;
  std::thread feeder_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> fed_{false};
};

// A module-pipe-source: not clocked, it delivers exactly what is written to its FIFO. Feeding
// writes whole frames in pieces of 50 ms at about twice the speed they would play at, so the
// reader gets buffers as a device delivers them, only sooner.
class PipeSource final : public TestMicrophone {
 public:
  PipeSource(const std::string& name, const PulseDeviceFormat& format);
  ~PipeSource() override;
  bool loaded() const override { return module_ && module_->loaded(); }
  bool clocked() const override { return false; }
  void feed(const std::vector<float>& samples) override;

 private:
  std::optional<PulseModule> module_;
};

// A null sink in the format with a source on its monitor: a clocked microphone that hears what
// is played into the sink (fed with pacat, in real time).
class ClockedSource final : public TestMicrophone {
 public:
  ClockedSource(const std::string& name, const PulseDeviceFormat& format);
  ~ClockedSource() override;
  bool loaded() const override { return sink_ && sink_->loaded() && source_ && source_->loaded(); }
  bool clocked() const override { return true; }
  void feed(const std::vector<float>& samples) override;

 private:
  std::optional<PulseModule> sink_;
  std::optional<PulseModule> source_;
};

// The microphone a test uses for `format`: a pipe source, except where the server's pipe source
// cannot carry the format.
std::unique_ptr<TestMicrophone> make_test_microphone(const std::string& name,
                                                     const PulseDeviceFormat& format);

// A sine of `frequency` Hz and `amplitude` lasting `seconds`, the same on every channel.
std::vector<float> interleaved_tone(double frequency, float amplitude, double seconds,
                                    std::uint32_t rate, std::uint16_t channels);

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
