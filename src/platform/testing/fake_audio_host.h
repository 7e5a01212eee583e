#pragma once

#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/audio_host.h"

namespace sayloom::platform {

// Raw interleaved samples in a stream's sample type.
template <typename T>
std::vector<std::byte> sample_bytes(std::span<const T> samples) {
  std::vector<std::byte> bytes(samples.size_bytes());
  if (!bytes.empty()) {
    std::memcpy(bytes.data(), samples.data(), bytes.size());
  }
  return bytes;
}

std::size_t sample_size(SampleType type);

// One input stream of the fake. Either the test drives it by hand with push() and fail(), on
// the test's thread standing in for the audio thread, or start() plays the endpoint's sound on
// a thread of its own. Owned by the capture that built it; push() and fail() may be called from
// the test thread while the stream lives and is not playing on its own.
class FakeInputStream final : public AudioStream {
 public:
  struct Options {
    // Played after start(), in buffers of `buffer_frames` frames (the last may be shorter).
    std::vector<std::byte> sound;
    std::size_t buffer_frames = 480;
    // Sleep for each buffer's duration, as a real device delivers.
    bool real_time = false;
    // After the sound, report this error (a device unplugged at the end of the sound).
    std::optional<std::string> error_after_sound;
    std::optional<std::string> start_error;
    std::optional<std::string> pause_error;
  };

  FakeInputStream(AudioFormat format, Options options, InputDataCallback on_data,
                  StreamErrorCallback on_error);
  ~FakeInputStream() override;

  std::expected<void, std::string> start() override;
  std::expected<void, std::string> pause() override;

  // Hands `count` samples to the data callback, as one device buffer.
  void push(const void* samples, std::size_t count) { on_data_(samples, count); }
  template <typename T>
  void push(std::span<const T> samples) {
    on_data_(samples.data(), samples.size());
  }
  void fail(const std::string& message) { on_error_(message); }
  // Waits until start() has played the whole sound (and its error, if any).
  void wait_until_played() {
    if (player_.joinable()) {
      player_.join();
    }
  }

  bool started() const { return started_; }
  bool paused() const { return paused_; }
  const AudioFormat& format() const { return format_; }

 private:
  void play();

  AudioFormat format_;
  Options options_;
  InputDataCallback on_data_;
  StreamErrorCallback on_error_;
  std::thread player_;
  std::mutex mutex_;
  bool stop_ = false;  // guarded by mutex_
  bool started_ = false;
  bool paused_ = false;
};

// One output stream of the fake: pull() asks the data callback for a buffer, as the device
// would, and keeps what it wrote.
class FakeOutputStream final : public AudioStream {
 public:
  struct Options {
    std::optional<std::string> start_error;
    std::optional<std::string> pause_error;
  };

  FakeOutputStream(AudioFormat format, Options options, OutputDataCallback on_data,
                   StreamErrorCallback on_error)
      : format_(format),
        options_(std::move(options)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  std::expected<void, std::string> start() override;
  std::expected<void, std::string> pause() override;

  // Fills `frames` frames through the data callback and returns their raw bytes.
  std::vector<std::byte> pull(std::size_t frames, const OutputTiming& timing);
  void fail(const std::string& message) { on_error_(message); }

  bool started() const { return started_; }
  const AudioFormat& format() const { return format_; }

 private:
  AudioFormat format_;
  Options options_;
  OutputDataCallback on_data_;
  StreamErrorCallback on_error_;
  bool started_ = false;
};

// An audio layer in memory: endpoints, defaults and formats as the test sets them, input
// streams that play a given sound, output streams the test pulls from. Owned by the test's
// thread; the streams it builds belong to their builders.
class FakeAudioHost final : public AudioHost {
 public:
  struct Endpoint {
    AudioEndpoint endpoint;
    // The endpoint's own format, or the layer's error for it.
    std::expected<AudioFormat, std::string> format = AudioFormat{48000, 1, SampleType::kF32};
    FakeInputStream::Options input;
    FakeOutputStream::Options output;
    std::optional<std::string> build_error;
  };

  void add(Endpoint endpoint) { endpoints_.push_back(std::move(endpoint)); }
  Endpoint* find(const std::string& id);
  void set_default_input(std::optional<std::string> id) { default_input_ = std::move(id); }
  void set_default_output(std::optional<std::string> id) { default_output_ = std::move(id); }
  // Makes every query fail with this text (a sound server that is not running).
  void set_query_error(std::optional<std::string> error) { query_error_ = std::move(error); }

  // The last streams built; they stay valid while their builders keep them.
  FakeInputStream* last_input_stream() const { return last_input_; }
  FakeOutputStream* last_output_stream() const { return last_output_; }
  int streams_built() const { return streams_built_; }

  std::expected<std::optional<AudioEndpoint>, std::string> default_input() override;
  std::expected<std::optional<AudioEndpoint>, std::string> default_output() override;
  std::expected<std::vector<AudioEndpoint>, std::string> endpoints() override;
  std::expected<AudioFormat, std::string> default_format(const AudioEndpoint& endpoint) override;
  std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      const AudioEndpoint& endpoint, const AudioFormat& format, InputDataCallback on_data,
      StreamErrorCallback on_error) override;
  std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(
      const AudioEndpoint& endpoint, const AudioFormat& format, OutputDataCallback on_data,
      StreamErrorCallback on_error) override;

 private:
  std::expected<std::optional<AudioEndpoint>, std::string> default_of(
      const std::optional<std::string>& id);

  std::vector<Endpoint> endpoints_;
  std::optional<std::string> default_input_;
  std::optional<std::string> default_output_;
  std::optional<std::string> query_error_;
  FakeInputStream* last_input_ = nullptr;
  FakeOutputStream* last_output_ = nullptr;
  int streams_built_ = 0;
};

}  // namespace sayloom::platform
