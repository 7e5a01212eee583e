#include "platform/testing/pulse_test_support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sayloom::platform::testing {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool pulse_test_server_ready(const char* device_variable) {
  return !env("PULSE_SERVER").empty() && !env(device_variable).empty();
}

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

PulseModule::PulseModule(const std::string& arguments) {
  index_ = run_command("pactl load-module " + arguments);
  std::erase(index_, '\n');
}

void PulseModule::unload() {
  if (!index_.empty()) {
    run_command("pactl unload-module " + index_);
    index_.clear();
  }
}

std::optional<Wav> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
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
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
    return std::nullopt;
  }
  Wav wav;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.data() + at, 4);
    std::uint32_t size = u32(at + 4);
    // espeak-ng writes the data chunk's size as "unknown" when it streams to a file.
    if (id == "data" && (size == 0 || size == 0xFFFFFFFF || at + 8 + size > bytes.size())) {
      size = static_cast<std::uint32_t>(bytes.size() - at - 8);
    }
    if (id == "fmt ") {
      channels = u16(at + 10);
      wav.rate = u32(at + 12);
      bits = u16(at + 22);
    } else if (id == "data" && channels == 1 && bits == 16) {
      for (std::size_t i = 0; i + 1 < size; i += 2) {
        wav.mono.push_back(static_cast<float>(static_cast<std::int16_t>(u16(at + 8 + i))) *
                           0x1p-15f);
      }
    }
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
  double best = 0.0;
  for (std::int64_t lag = guess - search; lag <= guess + search; ++lag) {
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
    if (a > 0 && b > 0) {
      best = std::max(best, cross / std::sqrt(a * b));
    }
  }
  return best;
}

std::int64_t first_loud(const std::vector<float>& samples, float threshold) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > threshold) {
      return static_cast<std::int64_t>(i);
    }
  }
  return -1;
}

}  // namespace sayloom::platform::testing
