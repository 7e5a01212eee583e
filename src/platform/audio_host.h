#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sayloom::platform {

// Sample types of a stream. kOther stands for a format no stream can be opened in (an endpoint
// the layer cannot convert from); callers refuse it with their own text.
enum class SampleType { kF32, kS32, kS16, kU16, kOther };

enum class AudioDirection { kCapture, kPlayback };

// One active endpoint of the audio layer. `id` is the layer's stable name for it, the same
// across restarts of the program and of the sound server, and never empty.
struct AudioEndpoint {
  std::string id;
  AudioDirection direction = AudioDirection::kCapture;
  // The endpoint's display name; absent when the layer has none for it.
  std::optional<std::string> name;

  bool operator==(const AudioEndpoint&) const = default;
};

// An endpoint's own format, or the format a stream is built with.
struct AudioFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleType type = SampleType::kOther;

  bool operator==(const AudioFormat&) const = default;
};

// Called on the audio thread with interleaved samples of the stream's sample type; `count` is
// the number of samples (not frames), and may hold an incomplete last frame. The callee must not
// block.
using InputDataCallback = std::function<void(const void* samples, std::size_t count)>;

// When an output buffer is asked for and when its first frame is expected to be heard, on the
// steady clock.
struct OutputTiming {
  std::chrono::steady_clock::time_point callback;
  std::chrono::steady_clock::time_point playback;
};

// Called on the audio thread to fill `count` interleaved samples of the stream's sample type.
using OutputDataCallback =
    std::function<void(void* samples, std::size_t count, const OutputTiming& timing)>;

// Called on the audio thread once when the stream stops working for good (device removed,
// server gone); the text is the layer's own description.
using StreamErrorCallback = std::function<void(const std::string& message)>;

// A built stream. It starts paused; no callback runs before start(). Destroying it stops the
// stream, and once the destructor returns no callback of it runs any more.
// Owned by the thread that built it.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual std::expected<void, std::string> start() = 0;
  // Stops the flow of buffers. When it returns successfully, every buffer the device delivered
  // before the pause has been handed to the data callback.
  virtual std::expected<void, std::string> pause() = 0;
};

// The sound system as the capture, the device list and the test playback see it. Errors are the
// layer's own texts; callers decide what the user sees. The methods keep no state between
// calls, so one instance may be used from several threads at once.
class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // The default capture endpoint; nullopt when the system has none.
  virtual std::expected<std::optional<AudioEndpoint>, std::string> default_input() = 0;
  // The default playback endpoint; nullopt when the system has none.
  virtual std::expected<std::optional<AudioEndpoint>, std::string> default_output() = 0;
  // The active endpoints of both directions, in the layer's own order.
  virtual std::expected<std::vector<AudioEndpoint>, std::string> endpoints() = 0;
  // The format a stream on the endpoint gets: the endpoint's own rate and channel count, in the
  // sample type the layer hands over (converting from the endpoint's own where they differ).
  virtual std::expected<AudioFormat, std::string> default_format(const AudioEndpoint& endpoint) = 0;

  virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      const AudioEndpoint& endpoint, const AudioFormat& format, InputDataCallback on_data,
      StreamErrorCallback on_error) = 0;
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(
      const AudioEndpoint& endpoint, const AudioFormat& format, OutputDataCallback on_data,
      StreamErrorCallback on_error) = 0;
};

}  // namespace sayloom::platform
