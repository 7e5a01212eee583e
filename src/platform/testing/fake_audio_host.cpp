/*
 * Keeps an audio layer in memory for tests. FakeAudioHost looks up endpoints by id in the order
 * they were added, answers the default, list and format queries, and builds input and output
 * streams from an endpoint's options. It remembers the last stream of each kind and counts every
 * build. An input stream either waits for the test to push buffers, or on start() plays its sound
 * on a thread of its own; stop_ under mutex_ lets pause() and the destructor end that thread
 * between buffers and join it. Output streams fill buffers only when the test calls pull().
 */
#include "platform/testing/fake_audio_host.h"

#include <algorithm>
#include <chrono>

namespace sayloom::platform {

// kOther falls through to 1 byte, so play() never divides by zero when it turns bytes into a
// sample count.
std::size_t sample_size(SampleType type) {
  switch (type) {
    case SampleType::kF32:
    case SampleType::kS32:
      return 4;
    case SampleType::kS16:
    case SampleType::kU16:
      return 2;
    case SampleType::kOther:
      break;
  }
  return 1;
}

FakeInputStream::FakeInputStream(AudioFormat format, Options options, InputDataCallback on_data,
                                 StreamErrorCallback on_error)
    : format_(format),
      options_(std::move(options)),
      on_data_(std::move(on_data)),
      on_error_(std::move(on_error)) {}

// stop_ is set before the join, so a playing thread leaves at its next buffer check instead of
// delivering the rest of the sound.
FakeInputStream::~FakeInputStream() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (player_.joinable()) {
    player_.join();
  }
}

// An injected start error returns before any state changes, so started() stays false.
std::expected<void, std::string> FakeInputStream::start() {
  if (options_.start_error) {
    return std::unexpected(*options_.start_error);
  }
  started_ = true;
  paused_ = false;
  // With no sound and no end error, no thread is made and the test drives the stream by hand.
  if (!options_.sound.empty() || options_.error_after_sound) {
    player_ = std::thread([this] { play(); });
  }
  return {};
}

// Setting stop_ and then joining means on_data_ is no longer called once pause() has returned.
std::expected<void, std::string> FakeInputStream::pause() {
  if (options_.pause_error) {
    return std::unexpected(*options_.pause_error);
  }
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (player_.joinable()) {
    player_.join();
  }
  paused_ = true;
  return {};
}

void FakeInputStream::play() {
  const std::size_t bytes_per_sample = sample_size(format_.type);
  const std::size_t channels = format_.channels == 0 ? 1 : format_.channels;
  // With 480 frames, 2 channels and kF32 this is 480 * 2 * 4 = 3840 bytes, and at 48000 Hz each
  // buffer lasts 0.01 s; a channel count or rate of 0 is taken as 1 so that nothing is divided by
  // zero.
  const std::size_t buffer_bytes = options_.buffer_frames * channels * bytes_per_sample;
  const auto buffer_duration = std::chrono::duration<double>(
      static_cast<double>(options_.buffer_frames) / (format_.rate == 0 ? 1 : format_.rate));
  // Each deadline is counted from one starting time rather than from now, so time lost while
  // sleeping does not add up over many buffers.
  auto next = std::chrono::steady_clock::now();
  std::vector<std::byte> buffer;
  for (std::size_t offset = 0; offset < options_.sound.size(); offset += buffer_bytes) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) {
        return;
      }
    }
    const std::size_t bytes = std::min(buffer_bytes, options_.sound.size() - offset);
    // A copy, so the callback sees a buffer of exactly this length, like a device's.
    buffer.assign(options_.sound.begin() + static_cast<std::ptrdiff_t>(offset),
                  options_.sound.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
    // The callback gets a count of samples, not frames: a last piece of 10 bytes in kS16 gives 5.
    on_data_(buffer.data(), bytes / bytes_per_sample);
    if (options_.real_time) {
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(buffer_duration);
      std::this_thread::sleep_until(next);
    }
  }
  // on_error_ runs with mutex_ held, so pause() and the destructor wait until it returns; once a
  // stop has been asked for, the end error is not reported.
  std::lock_guard lock(mutex_);
  if (!stop_ && options_.error_after_sound) {
    on_error_(*options_.error_after_sound);
  }
}

// Both methods only flip started_ unless an error was injected; output streams make no thread.
std::expected<void, std::string> FakeOutputStream::start() {
  if (options_.start_error) {
    return std::unexpected(*options_.start_error);
  }
  started_ = true;
  return {};
}

std::expected<void, std::string> FakeOutputStream::pause() {
  if (options_.pause_error) {
    return std::unexpected(*options_.pause_error);
  }
  started_ = false;
  return {};
}

std::vector<std::byte> FakeOutputStream::pull(std::size_t frames, const OutputTiming& timing) {
  const std::size_t count = frames * (format_.channels == 0 ? 1 : format_.channels);
  // The buffer is zero-filled before the callback runs, so any bytes it leaves unwritten come back
  // as zeros; 256 stereo frames of kS16 give 512 samples and 1024 bytes.
  std::vector<std::byte> bytes(count * sample_size(format_.type));
  on_data_(bytes.data(), count, timing);
  return bytes;
}

// Returns the first endpoint with this id, so a later duplicate is never found; the pointer
// becomes invalid once add() grows endpoints_.
FakeAudioHost::Endpoint* FakeAudioHost::find(const std::string& id) {
  for (Endpoint& endpoint : endpoints_) {
    if (endpoint.endpoint.id == id) {
      return &endpoint;
    }
  }
  return nullptr;
}

// The query error is checked first; a default that was never set and a default naming no endpoint
// both give an empty optional, not an error.
std::expected<std::optional<AudioEndpoint>, std::string> FakeAudioHost::default_of(
    const std::optional<std::string>& id) {
  if (query_error_) {
    return std::unexpected(*query_error_);
  }
  if (!id) {
    return std::nullopt;
  }
  Endpoint* endpoint = find(*id);
  if (endpoint == nullptr) {
    return std::nullopt;
  }
  return endpoint->endpoint;
}

std::expected<std::optional<AudioEndpoint>, std::string> FakeAudioHost::default_input() {
  return default_of(default_input_);
}

std::expected<std::optional<AudioEndpoint>, std::string> FakeAudioHost::default_output() {
  return default_of(default_output_);
}

std::expected<std::vector<AudioEndpoint>, std::string> FakeAudioHost::endpoints() {
  if (query_error_) {
    return std::unexpected(*query_error_);
  }
  std::vector<AudioEndpoint> result;
  for (const Endpoint& endpoint : endpoints_) {
    result.push_back(endpoint.endpoint);
  }
  return result;
}

std::expected<AudioFormat, std::string> FakeAudioHost::default_format(
    const AudioEndpoint& endpoint) {
  if (query_error_) {
    return std::unexpected(*query_error_);
  }
  Endpoint* found = find(endpoint.id);
  if (found == nullptr) {
    return std::unexpected(std::string("No such entity"));
  }
  // The stored format may itself be an error, and it is passed on as it is.
  return found->format;
}

std::expected<std::unique_ptr<AudioStream>, std::string> FakeAudioHost::build_input_stream(
    const AudioEndpoint& endpoint, const AudioFormat& format, InputDataCallback on_data,
    StreamErrorCallback on_error) {
  // Unlike the queries, building does not look at the query error: only an unknown id or the
  // endpoint's build_error fails it. The stream uses the format the caller gives, not the
  // endpoint's own.
  Endpoint* found = find(endpoint.id);
  if (found == nullptr) {
    return std::unexpected(std::string("No such entity"));
  }
  if (found->build_error) {
    return std::unexpected(*found->build_error);
  }
  auto stream = std::make_unique<FakeInputStream>(format, found->input, std::move(on_data),
                                                  std::move(on_error));
  // The raw pointer is kept for the test, and the count goes up only when a build succeeds.
  last_input_ = stream.get();
  ++streams_built_;
  return std::unique_ptr<AudioStream>(std::move(stream));
}

std::expected<std::unique_ptr<AudioStream>, std::string> FakeAudioHost::build_output_stream(
    const AudioEndpoint& endpoint, const AudioFormat& format, OutputDataCallback on_data,
    StreamErrorCallback on_error) {
  Endpoint* found = find(endpoint.id);
  if (found == nullptr) {
    return std::unexpected(std::string("No such entity"));
  }
  if (found->build_error) {
    return std::unexpected(*found->build_error);
  }
  auto stream = std::make_unique<FakeOutputStream>(format, found->output, std::move(on_data),
                                                   std::move(on_error));
  last_output_ = stream.get();
  ++streams_built_;
  return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace sayloom::platform
