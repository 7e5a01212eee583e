/*
 * Supports tests that drive a PulseAudio server: shell commands through pactl and pacat, modules
 * loaded for a scope, test tones, encoding into Pulse sample formats, virtual microphones, and WAV
 * decoding and analysis of recorded output. make_test_microphone picks one of two microphones by
 * frame size. PipeSource encodes samples and writes them from a background thread into the FIFO of
 * a module-pipe-source at twice real time; ClockedSource writes raw floats to a file and plays
 * them with pacat into a null sink whose monitor is remapped as the source. Both keep a private
 * folder and a feeder thread from TestMicrophone, and their destructors join the feeder before
 * unloading modules.
 */
#include "platform/testing/pulse_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace sayloom::platform::testing {

// An unset variable and one set to the empty string both give "".
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Ready only when PULSE_SERVER and the named device variable are both non-empty.
bool pulse_test_server_ready(const char* device_variable) {
  return !env("PULSE_SERVER").empty() && !env(device_variable).empty();
}

// Returns the command's standard output, read in chunks of up to 256 bytes; the exit status is
// discarded, and a failed popen yields an empty string.
std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  std::array<char, 256> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
    output += buffer.data();
  }
  pclose(pipe);
  return output;
}

// Keeps the module index pactl prints, with newlines stripped; if nothing was printed the index
// stays empty and unload does nothing.
PulseModule::PulseModule(const std::string& arguments) {
  index_ = run_command("pactl load-module " + arguments);
  std::erase(index_, '\n');
}

// Clearing the index makes a second unload a no-op.
void PulseModule::unload() {
  if (!index_.empty()) {
    run_command("pactl unload-module " + index_);
    index_.clear();
  }
}

const char* pulse_format_name(PulseSampleFormat format) {
  switch (format) {
    case PulseSampleFormat::kS16LE:
      return "s16le";
    case PulseSampleFormat::kS24LE:
      return "s24le";
    case PulseSampleFormat::kS24In32LE:
      return "s24-32le";
    case PulseSampleFormat::kFloat32LE:
      return "float32le";
  }
  return "";
}

// The hyphen is dropped so the name holds only letters, digits and underscores: s24-32le at 48000
// Hz with 2 channels gives "s2432le_48000_2".
std::string describe(const PulseDeviceFormat& format) {
  std::string name = pulse_format_name(format.format);
  std::erase(name, '-');
  return name + "_" + std::to_string(format.rate) + "_" + std::to_string(format.channels);
}

// Bytes per sample of one channel; 0 for a value outside the listed formats, which makes later
// buffer sizes 0.
std::size_t pulse_sample_bytes(PulseSampleFormat format) {
  switch (format) {
    case PulseSampleFormat::kS16LE:
      return 2;
    case PulseSampleFormat::kS24LE:
      return 3;
    case PulseSampleFormat::kS24In32LE:
    case PulseSampleFormat::kFloat32LE:
      return 4;
  }
  return 0;
}

namespace {

// The integer step of a sample in -1..1, rounded to the nearest and saturated at the top.
std::int32_t integer_sample(float value, int bits) {
  // For 16 bits full is 32768: 1.0 scales to 32768 and is clamped to 32767, while -1.0 gives
  // -32768 unchanged.
  const double full = std::ldexp(1.0, bits - 1);
  return static_cast<std::int32_t>(
      std::clamp(std::nearbyint(static_cast<double>(value) * full), -full, full - 1.0));
}

}  // namespace

// Returns the value a sample takes after a round trip through the integer format, so expected
// signals can be compared with what a device delivers; float32le is returned as is.
float quantize_sample(PulseSampleFormat format, float value) {
  switch (format) {
    case PulseSampleFormat::kS16LE:
      return static_cast<float>(integer_sample(value, 16)) * 0x1p-15f;
    case PulseSampleFormat::kS24LE:
    case PulseSampleFormat::kS24In32LE:
      return static_cast<float>(integer_sample(value, 24)) * 0x1p-23f;
    case PulseSampleFormat::kFloat32LE:
      break;
  }
  return value;
}

std::vector<std::byte> encode_samples(PulseSampleFormat format, const std::vector<float>& samples) {
  const std::size_t size = pulse_sample_bytes(format);
  // One slot of the format's sample size per sample, filled below from the low bytes of a 32-bit
  // word, least significant byte first.
  std::vector<std::byte> bytes(samples.size() * size);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t word = 0;
    switch (format) {
      case PulseSampleFormat::kS16LE:
        word = static_cast<std::uint32_t>(integer_sample(samples[i], 16));
        break;
      case PulseSampleFormat::kS24LE:
      case PulseSampleFormat::kS24In32LE:
        // s24-32le keeps the value in the low three bytes of a sign-extended word.
        word = static_cast<std::uint32_t>(integer_sample(samples[i], 24));
        break;
      case PulseSampleFormat::kFloat32LE:
        // The float's bit pattern is carried in the word and emitted byte by byte like the integer
        // formats.
        std::memcpy(&word, &samples[i], 4);
        break;
    }
    // s24le has size 3, so the sign-extension byte is dropped; s24-32le has size 4 and keeps it.
    for (std::size_t b = 0; b < size; ++b) {
      bytes[i * size + b] = static_cast<std::byte>((word >> (8 * b)) & 0xFF);
    }
  }
  return bytes;
}

std::vector<float> interleaved_tone(double frequency, float amplitude, double seconds,
                                    std::uint32_t rate, std::uint16_t channels) {
  // The frame count is rounded: 0.5 s at 48000 Hz gives 24000 frames. Each frame's sine value is
  // repeated in every channel.
  const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<float> samples(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const auto value = static_cast<float>(
        amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(f) / rate));
    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(f * channels), channels, value);
  }
  return samples;
}

namespace {

// A fresh folder within the desktop session's own folder when there is one, so nothing outlives
// the session; empty when none could be made.
std::filesystem::path make_private_folder() {
  // Without SAYLOOM_DESKTOP_RUN the system temporary directory is used instead.
  std::string base = env("SAYLOOM_DESKTOP_RUN");
  if (base.empty()) {
    base = std::filesystem::temp_directory_path().string();
  }
  std::string pattern = base + "/test-microphone-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern then holds the created folder's path.
  if (mkdtemp(pattern.data()) == nullptr) {
    return {};
  }
  return pattern;
}

// Starts with a space so it can be appended straight after other module arguments.
std::string format_arguments(const PulseDeviceFormat& format) {
  return std::string(" format=") + pulse_format_name(format.format) +
         " rate=" + std::to_string(format.rate) + " channels=" + std::to_string(format.channels);
}

}  // namespace

// folder_ is empty when no folder could be made; subclasses then skip the work that needs it.
TestMicrophone::TestMicrophone(std::string name, const PulseDeviceFormat& format)
    : name_(std::move(name)), format_(format), folder_(make_private_folder()) {}

void TestMicrophone::stop_feeding() {
  // Set before the join so a running feeder loop sees it and ends; it is reset afterwards so a
  // later feed can run.
  stop_ = true;
  if (feeder_.joinable()) {
    feeder_.join();
  }
  stop_ = false;
  // The folder, with its FIFO or feed file, is deleted, so later feeds on a ClockedSource return
  // at once.
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

bool TestMicrophone::wait_fed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 10 ms; a feeder finishing just after the deadline still makes this return false.
  while (!fed_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fed_;
}

PipeSource::PipeSource(const std::string& name, const PulseDeviceFormat& format)
    : TestMicrophone(name, format) {
  // With no folder no module is loaded and module_ stays empty.
  if (!folder_.empty()) {
    module_.emplace("module-pipe-source source_name=" + name_ +
                    " file=" + (folder_ / "fifo").string() + format_arguments(format_) +
                    " source_properties=device.description=" + name_);
  }
}

PipeSource::~PipeSource() {
  // The feeder is joined before the module is unloaded.
  stop_feeding();
  module_.reset();
}

void PipeSource::feed(const std::vector<float>& samples) {
  // A second feed is ignored until stop_feeding has joined the first feeder thread.
  if (feeder_.joinable()) {
    return;
  }
  const std::size_t frame_bytes = pulse_sample_bytes(format_.format) * format_.channels;
  // A piece holds a twentieth of a second of frames, by integer division of the rate: s16le stereo
  // at 48000 Hz has 4-byte frames, so 9600 bytes.
  const std::size_t piece = frame_bytes * (format_.rate / 20);
  const double bytes_per_second = static_cast<double>(frame_bytes) * format_.rate;
  // The samples are encoded before the thread starts and the bytes move into the lambda, so the
  // caller's vector may change or go away.
  feeder_ = std::thread([this, bytes = encode_samples(format_.format, samples), piece,
                         bytes_per_second] {
    // Non-blocking, so that a reader that stops reading can never hold the test up; the source
    // itself keeps the FIFO open for reading as long as it is loaded.
    const int fd = ::open((folder_ / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      return;
    }
    const auto started = std::chrono::steady_clock::now();
    std::size_t written = 0;
    // The due time is written / bytes_per_second / 2: after 9600 bytes at 192000 bytes a second,
    // 0.05 s of audio, the next piece is due 25 ms after the start.
    while (written < bytes.size() && !stop_) {
      // Twice real time: the next piece goes once half its playing time has passed.
      const auto due =
          started +
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(static_cast<double>(written) / bytes_per_second / 2.0));
      if (std::chrono::steady_clock::now() < due) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const std::size_t end = std::min(bytes.size(), written + piece);
      while (written < end && !stop_) {
        // Partial writes advance written; a full FIFO (EAGAIN), an interrupted write or a zero
        // return waits up to 50 ms for room, while any other error ends feeding with fed_ left
        // false.
        const ssize_t n = ::write(fd, bytes.data() + written, end - written);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          ::close(fd);
          return;
        } else {
          pollfd waiting{fd, POLLOUT, 0};
          ::poll(&waiting, 1, 50);
        }
      }
    }
    ::close(fd);
    // True only when every byte went out; a stop request leaves it false.
    fed_ = written == bytes.size();
  });
}

ClockedSource::ClockedSource(const std::string& name, const PulseDeviceFormat& format)
    : TestMicrophone(name, format) {
  // Without norewinds=1 a null sink lost up to 1 s of audio when a stream started.
  sink_.emplace("module-null-sink sink_name=" + name_ + "_sink norewinds=1" +
                format_arguments(format_));
  source_.emplace("module-remap-source source_name=" + name_ + " master=" + name_ +
                  "_sink.monitor" + format_arguments(format_) +
                  " source_properties=device.description=" + name_);
}

ClockedSource::~ClockedSource() {
  stop_feeding();
  source_.reset();
  sink_.reset();
}

void ClockedSource::feed(const std::vector<float>& samples) {
  // Feeding needs the folder, since the samples are written to a file there.
  if (feeder_.joinable() || folder_.empty()) {
    return;
  }
  const std::filesystem::path file = folder_ / "feed.f32";
  {
    // The inner scope closes the stream, flushing the file before pacat reads it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  const std::string command =
      "pacat --playback --raw --format=float32le --rate=" + std::to_string(format_.rate) +
      " --channels=" + std::to_string(format_.channels) + " --device=" + name_ + "_sink < '" +
      file.string() + "'";
  // fed_ is true only when the pacat command exits with status 0.
  feeder_ = std::thread([this, command] { fed_ = std::system(command.c_str()) == 0; });
}

std::unique_ptr<TestMicrophone> make_test_microphone(const std::string& name,
                                                     const PulseDeviceFormat& format) {
  // PulseAudio 16's pipe source reads its FIFO in blocks of 4,096 bytes and posts the partial
  // frame at the end of each block, which aborts the server for frames whose size does not
  // divide 4,096 (s24le: 3 bytes a channel). Those formats get a clocked microphone instead.
  if (4096 % (pulse_sample_bytes(format.format) * format.channels) != 0) {
    return std::make_unique<ClockedSource>(name, format);
  }
  return std::make_unique<PipeSource>(name, format);
}

std::optional<Wav> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives no bytes and so nullopt below.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  // Twelve bytes cover the RIFF header: tag, size and form type; only the tag is checked.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
    return std::nullopt;
  }
  Wav wav;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  // Each chunk is an 8-byte header, four-character id and little-endian size, then its body; the
  // walk stops when fewer than 8 bytes remain.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.data() + at, 4);
    std::uint32_t size = u32(at + 4);
    // espeak-ng writes the data chunk's size as "unknown" when it streams to a file.
    if (id == "data" && (size == 0 || size == 0xFFFFFFFF || at + 8 + size > bytes.size())) {
      // The data chunk is taken to run to the end of the file, which also ends the walk.
      size = static_cast<std::uint32_t>(bytes.size() - at - 8);
    }
    if (id == "fmt ") {
      // Body offsets 2, 4 and 14 give channel count, sample rate and bits per sample.
      channels = u16(at + 10);
      wav.rate = u32(at + 12);
      bits = u16(at + 22);
    } else if (id == "data" && channels == 1 && bits == 16) {
      for (std::size_t i = 0; i + 1 < size; i += 2) {
        wav.mono.push_back(static_cast<float>(static_cast<std::int16_t>(u16(at + 8 + i))) *
                           0x1p-15f);
      }
    }
    // Chunk bodies are padded to even length, so an odd size skips one more byte.
    at += 8 + size + (size & 1);
  }
  if (wav.mono.empty()) {
    return std::nullopt;
  }
  return wav;
}

// The largest normalised correlation of `reference` against `signal` over lags within `search`
// samples of `guess`.
double best_correlation(const std::vector<float>& signal, const std::vector<float>& reference,
                        std::int64_t guess, std::int64_t search) {
  // Starting at 0 means a signal with only negative correlations, or no lag that fits, gives 0.
  double best = 0.0;
  for (std::int64_t lag = guess - search; lag <= guess + search; ++lag) {
    // Lags that would put the reference outside the signal are skipped.
    if (lag < 0 || lag + static_cast<std::int64_t>(reference.size()) >
                       static_cast<std::int64_t>(signal.size())) {
      continue;
    }
    double cross = 0.0, a = 0.0, b = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const double s = signal[static_cast<std::size_t>(lag) + i];
      cross += s * reference[i];
      a += s * s;
      b += static_cast<double>(reference[i]) * reference[i];
    }
    // Windows with no energy are skipped, so there is never a division by zero; the ratio lies in
    // -1..1 and is 1 for an exact scaled copy.
    if (a > 0 && b > 0) {
      best = std::max(best, cross / std::sqrt(a * b));
    }
  }
  return best;
}

std::int64_t first_loud(const std::vector<float>& samples, float threshold) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The comparison is strict: a sample exactly at the threshold does not count, and -1 is
    // returned when none exceeds it.
    if (std::fabs(samples[i]) > threshold) {
      return static_cast<std::int64_t>(i);
    }
  }
  return -1;
}

}  // namespace sayloom::platform::testing
