#include "platform/linux/audio_host_pulse.h"

#include <pulse/pulseaudio.h>

#include <utility>

namespace sayloom::platform {
namespace {

constexpr const char* kClientName = "Sayloom";
// Ask the server for about 40 ms per capture fragment and playback request. The capture queue
// above holds 128 buffers, so this leaves about 5 s of slack while its reader is busy; 10 ms
// fragments would overflow it after 1.28 s.
constexpr pa_usec_t kFragmentUsec = 40'000;

std::string pulse_error(int code) {
  return pa_strerror(code);
}

// Holds the loop lock for one scope. Never taken on the loop's own thread (callbacks already
// hold it).
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// One connection to the sound server with its own event thread. Owned by one thread; its
// callbacks run on the event thread with the loop lock held.
class Connection {
 public:
  static std::expected<std::unique_ptr<Connection>, std::string> open() {
    std::unique_ptr<Connection> connection(new Connection());
    connection->loop_ = pa_threaded_mainloop_new();
    if (connection->loop_ == nullptr) {
      return std::unexpected(pulse_error(PA_ERR_INTERNAL));
    }
    connection->context_ =
        pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), kClientName);
    if (connection->context_ == nullptr) {
      return std::unexpected(pulse_error(PA_ERR_INTERNAL));
    }
    pa_context_set_state_callback(connection->context_, &Connection::on_state, connection.get());
    // Never start a server of our own: without a running one the program reports the failure.
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::unexpected(pulse_error(pa_context_errno(connection->context_)));
    }
    if (pa_threaded_mainloop_start(connection->loop_) < 0) {
      return std::unexpected(pulse_error(PA_ERR_INTERNAL));
    }
    connection->running_ = true;
    LoopLock lock(connection->loop_);
    for (;;) {
      pa_context_state_t state = pa_context_get_state(connection->context_);
      if (state == PA_CONTEXT_READY) {
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) {
        return std::unexpected(pulse_error(pa_context_errno(connection->context_)));
      }
      pa_threaded_mainloop_wait(connection->loop_);
    }
    return connection;
  }

  ~Connection() {
    stop();
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) {
      pa_threaded_mainloop_free(loop_);
    }
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Ends the event thread; afterwards no callback of this connection or its streams runs.
  // Must not be called with the lock held.
  void stop() {
    if (running_) {
      pa_threaded_mainloop_stop(loop_);
      running_ = false;
    }
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::string error() const { return pulse_error(pa_context_errno(context_)); }

  // Waits, with the lock held, until the operation has finished or was cancelled, and releases
  // it. Returns false when the operation could not be issued or did not run to its end: a
  // connection lost on the way cancels it without a last callback, so whatever the callbacks
  // gathered until then is incomplete.
  bool finish(pa_operation* operation) {
    if (operation == nullptr) {
      return false;
    }
    pa_operation_set_state_callback(operation, &Connection::on_operation_state, loop_);
    pa_operation_state_t state = pa_operation_get_state(operation);
    while (state == PA_OPERATION_RUNNING) {
      pa_threaded_mainloop_wait(loop_);
      state = pa_operation_get_state(operation);
    }
    pa_operation_unref(operation);
    return state == PA_OPERATION_DONE;
  }

  // Called on the event thread once the connection is lost after it was ready. Set with the
  // lock held, or after stop().
  void set_on_lost(std::function<void()> on_lost) { on_lost_ = std::move(on_lost); }

 private:
  Connection() = default;

  static void on_state(pa_context* context, void* user_data) {
    auto* self = static_cast<Connection*>(user_data);
    pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state) && self->on_lost_) {
      self->on_lost_();
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_operation_state(pa_operation*, void* user_data) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user_data), 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool running_ = false;
  std::function<void()> on_lost_;
};

std::optional<pa_sample_format_t> pulse_format_of(SampleType type) {
  switch (type) {
    case SampleType::kF32:
      return PA_SAMPLE_FLOAT32NE;
    case SampleType::kS32:
      return PA_SAMPLE_S32NE;
    case SampleType::kS16:
      return PA_SAMPLE_S16NE;
    case SampleType::kU16:
    case SampleType::kOther:
      break;
  }
  return std::nullopt;
}

// What the program needs to know of one source or sink.
struct DeviceRecord {
  std::string name;
  std::string description;
  AudioDirection direction = AudioDirection::kCapture;
  bool is_monitor = false;
  // False when the device's active port reports that nothing is plugged in.
  bool available = true;
  pa_sample_spec spec{};
  pa_channel_map map{};

  AudioEndpoint endpoint() const {
    AudioEndpoint result{name, direction, std::nullopt};
    if (!description.empty()) {
      result.name = description;
    }
    return result;
  }
  // Only these are endpoints: a monitor records what a sink plays, and an unplugged port has
  // no device behind it.
  bool is_endpoint() const { return available && !is_monitor; }
};

struct DeviceQuery {
  pa_threaded_mainloop* loop = nullptr;
  std::vector<DeviceRecord> devices;
  bool failed = false;
};

template <typename Info>
bool port_available(const Info* info) {
  return info->active_port == nullptr || info->active_port->available != PA_PORT_AVAILABLE_NO;
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* user_data) {
  auto* query = static_cast<DeviceQuery*>(user_data);
  if (eol < 0) {
    query->failed = true;
  }
  if (info != nullptr && eol == 0) {
    DeviceRecord record;
    record.name = info->name != nullptr ? info->name : "";
    record.description = info->description != nullptr ? info->description : "";
    record.direction = AudioDirection::kCapture;
    record.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    record.available = port_available(info);
    record.spec = info->sample_spec;
    record.map = info->channel_map;
    if (!record.name.empty()) {
      query->devices.push_back(std::move(record));
    }
  }
  pa_threaded_mainloop_signal(query->loop, 0);
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* user_data) {
  auto* query = static_cast<DeviceQuery*>(user_data);
  if (eol < 0) {
    query->failed = true;
  }
  if (info != nullptr && eol == 0) {
    DeviceRecord record;
    record.name = info->name != nullptr ? info->name : "";
    record.description = info->description != nullptr ? info->description : "";
    record.direction = AudioDirection::kPlayback;
    record.available = port_available(info);
    record.spec = info->sample_spec;
    record.map = info->channel_map;
    if (!record.name.empty()) {
      query->devices.push_back(std::move(record));
    }
  }
  pa_threaded_mainloop_signal(query->loop, 0);
}

// All sources, then all sinks, in the server's order. Lock held. A connection lost part-way
// fails the whole listing: the devices gathered until then are not all there are.
std::expected<std::vector<DeviceRecord>, std::string> list_devices(Connection& connection) {
  DeviceQuery query{connection.loop(), {}, false};
  if (!connection.finish(
          pa_context_get_source_info_list(connection.context(), &on_source_info, &query)) ||
      !connection.finish(
          pa_context_get_sink_info_list(connection.context(), &on_sink_info, &query)) ||
      query.failed || pa_context_get_state(connection.context()) != PA_CONTEXT_READY) {
    return std::unexpected(connection.error());
  }
  return std::move(query.devices);
}

// One device by name, or nullopt when the server has none of that name. Lock held.
std::expected<std::optional<DeviceRecord>, std::string> find_device(Connection& connection,
                                                                    const std::string& name,
                                                                    AudioDirection direction) {
  DeviceQuery query{connection.loop(), {}, false};
  pa_operation* operation = direction == AudioDirection::kCapture
                                ? pa_context_get_source_info_by_name(
                                      connection.context(), name.c_str(), &on_source_info, &query)
                                : pa_context_get_sink_info_by_name(
                                      connection.context(), name.c_str(), &on_sink_info, &query);
  if (!connection.finish(operation)) {
    return std::unexpected(connection.error());
  }
  if (query.devices.empty()) {
    // The server answers an unknown name with an error; only a lost connection is a failure.
    if (pa_context_get_state(connection.context()) != PA_CONTEXT_READY) {
      return std::unexpected(connection.error());
    }
    return std::nullopt;
  }
  return std::move(query.devices.front());
}

struct ServerDefaults {
  pa_threaded_mainloop* loop = nullptr;
  std::string source;
  std::string sink;
  bool answered = false;
};

void on_server_info(pa_context*, const pa_server_info* info, void* user_data) {
  auto* defaults = static_cast<ServerDefaults*>(user_data);
  if (info != nullptr) {
    defaults->source = info->default_source_name != nullptr ? info->default_source_name : "";
    defaults->sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
    defaults->answered = true;
  }
  pa_threaded_mainloop_signal(defaults->loop, 0);
}

std::expected<std::optional<AudioEndpoint>, std::string> default_endpoint(
    AudioDirection direction) {
  auto connection = Connection::open();
  if (!connection) {
    return std::unexpected(connection.error());
  }
  Connection& c = **connection;
  LoopLock lock(c.loop());
  ServerDefaults defaults{c.loop(), {}, {}, false};
  if (!c.finish(pa_context_get_server_info(c.context(), &on_server_info, &defaults)) ||
      !defaults.answered) {
    return std::unexpected(c.error());
  }
  const std::string& name = direction == AudioDirection::kCapture ? defaults.source : defaults.sink;
  if (name.empty()) {
    return std::nullopt;
  }
  auto device = find_device(c, name, direction);
  if (!device) {
    return std::unexpected(device.error());
  }
  // A server without a microphone makes a sink's monitor its default source; recording from
  // it would capture what the speakers play, so that counts as no default input.
  if (!*device || !(*device)->is_endpoint()) {
    return std::nullopt;
  }
  return (*device)->endpoint();
}

// What both stream kinds share: the connection, the stream, its state and the one error
// report. Owned by the thread that built it; the callbacks run on the connection's thread.
class PulseStream : public AudioStream {
 public:
  ~PulseStream() override {
    // Stopping the event thread first guarantees that no callback runs after this point.
    connection_->stop();
    connection_->set_on_lost(nullptr);
    if (stream_ != nullptr) {
      // Disconnecting (and later the context's own disconnect) reports state changes
      // synchronously; nothing of this object may be reached by then.
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  std::expected<void, std::string> start() override { return cork(false); }
  std::expected<void, std::string> pause() override { return cork(true); }

 protected:
  PulseStream(std::unique_ptr<Connection> connection, StreamErrorCallback on_error)
      : connection_(std::move(connection)), on_error_(std::move(on_error)) {
    // The connection's event thread already runs and reads the callback when the connection
    // goes, so it is set under the loop lock.
    LoopLock lock(connection_->loop());
    connection_->set_on_lost([this] { report_error(connection_->error()); });
  }

  // Creates and connects the stream, paused. Lock held.
  std::expected<void, std::string> connect(const DeviceRecord& device, const AudioFormat& format,
                                           bool capture) {
    std::optional<pa_sample_format_t> sample_format = pulse_format_of(format.type);
    if (!sample_format) {
      return std::unexpected(pulse_error(PA_ERR_NOTSUPPORTED));
    }
    spec_ = pa_sample_spec{*sample_format, format.rate, static_cast<std::uint8_t>(format.channels)};
    if (format.channels == 0 || format.channels > PA_CHANNELS_MAX ||
        !pa_sample_spec_valid(&spec_)) {
      return std::unexpected(pulse_error(PA_ERR_INVALID));
    }
    // The device's own channel map, so the server neither remixes nor moves channels.
    pa_channel_map map = device.map;
    if (map.channels != spec_.channels || !pa_channel_map_valid(&map)) {
      pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    stream_ = pa_stream_new(connection_->context(), capture ? "capture" : "playback", &spec_, &map);
    if (stream_ == nullptr) {
      return std::unexpected(connection_->error());
    }
    pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const auto fragment = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec_));
    // DONT_MOVE: when the device goes away the stream fails instead of carrying on silently on
    // another device. START_CORKED: nothing flows before start().
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                PA_STREAM_ADJUST_LATENCY);
    int status = 0;
    if (capture) {
      attributes.fragsize = fragment;
      status = pa_stream_connect_record(stream_, device.name.c_str(), &attributes, flags);
    } else {
      attributes.tlength = fragment;
      flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_AUTO_TIMING_UPDATE |
                                             PA_STREAM_INTERPOLATE_TIMING);
      status = pa_stream_connect_playback(stream_, device.name.c_str(), &attributes, flags, nullptr,
                                          nullptr);
    }
    if (status < 0) {
      return std::unexpected(connection_->error());
    }
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) {
        return {};
      }
      if (!PA_STREAM_IS_GOOD(state)) {
        return std::unexpected(connection_->error());
      }
      pa_threaded_mainloop_wait(connection_->loop());
    }
  }

  // Loop thread. The first failure is the one reported; the stream is dead after it.
  void report_error(const std::string& message) {
    if (!error_reported_) {
      error_reported_ = true;
      if (on_error_) {
        on_error_(message);
      }
    }
  }

  // Lock held; hook for the playback stream to fill its first buffer before it starts.
  virtual void before_start() {}

  std::unique_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};

 private:
  std::expected<void, std::string> cork(bool paused) {
    LoopLock lock(connection_->loop());
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected(pulse_error(PA_ERR_BADSTATE));
    }
    if (!paused) {
      before_start();
    }
    operation_success_ = false;
    if (!connection_->finish(
            pa_stream_cork(stream_, paused ? 1 : 0, &PulseStream::on_success, this))) {
      return std::unexpected(connection_->error());
    }
    if (!operation_success_) {
      return std::unexpected(connection_->error());
    }
    return {};
  }

  static void on_success(pa_stream*, int success, void* user_data) {
    auto* self = static_cast<PulseStream*>(user_data);
    self->operation_success_ = success != 0;
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  static void on_stream_state(pa_stream* stream, void* user_data) {
    auto* self = static_cast<PulseStream*>(user_data);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      self->report_error(self->connection_->error());
    }
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  StreamErrorCallback on_error_;
  bool error_reported_ = false;
  bool operation_success_ = false;
};

class PulseInputStream final : public PulseStream {
 public:
  PulseInputStream(std::unique_ptr<Connection> connection, InputDataCallback on_data,
                   StreamErrorCallback on_error)
      : PulseStream(std::move(connection), std::move(on_error)), on_data_(std::move(on_data)) {}
  // The event thread stops before the callback it may still be running goes away.
  ~PulseInputStream() override { connection_->stop(); }

  std::expected<void, std::string> open(const DeviceRecord& device, const AudioFormat& format) {
    LoopLock lock(connection_->loop());
    auto connected = connect(device, format, true);
    if (connected) {
      pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    }
    return connected;
  }

 private:
  static void on_read(pa_stream* stream, size_t, void* user_data) {
    auto* self = static_cast<PulseInputStream*>(user_data);
    const std::size_t sample_bytes = pa_sample_size(&self->spec_);
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
        return;
      }
      // A hole (data == nullptr) is audio the server lost; there is nothing to hand on.
      if (data != nullptr) {
        self->on_data_(data, bytes / sample_bytes);
      }
      pa_stream_drop(stream);
    }
  }

  InputDataCallback on_data_;
};

class PulseOutputStream final : public PulseStream {
 public:
  PulseOutputStream(std::unique_ptr<Connection> connection, OutputDataCallback on_data,
                    StreamErrorCallback on_error)
      : PulseStream(std::move(connection), std::move(on_error)), on_data_(std::move(on_data)) {}
  ~PulseOutputStream() override { connection_->stop(); }

  std::expected<void, std::string> open(const DeviceRecord& device, const AudioFormat& format) {
    LoopLock lock(connection_->loop());
    auto connected = connect(device, format, false);
    if (connected) {
      pa_stream_set_write_callback(stream_, &PulseOutputStream::on_write, this);
    }
    return connected;
  }

 private:
  // The server asks for data as soon as the stream exists, even while it is paused; those
  // requests wait until start() so that nothing is produced before it.
  void before_start() override {
    started_ = true;
    const size_t writable = pa_stream_writable_size(stream_);
    if (writable != static_cast<size_t>(-1) && writable > 0) {
      fill(writable);
    }
  }

  static void on_write(pa_stream*, size_t bytes, void* user_data) {
    auto* self = static_cast<PulseOutputStream*>(user_data);
    if (self->started_) {
      self->fill(bytes);
    }
  }

  void fill(size_t bytes) {
    const std::size_t frame_bytes = pa_frame_size(&spec_);
    const std::size_t sample_bytes = pa_sample_size(&spec_);
    while (bytes >= frame_bytes) {
      void* data = nullptr;
      size_t size = bytes;
      if (pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr) {
        return;
      }
      size -= size % frame_bytes;
      if (size == 0) {
        pa_stream_cancel_write(stream_);
        return;
      }
      OutputTiming timing;
      timing.callback = std::chrono::steady_clock::now();
      timing.playback = timing.callback;
      pa_usec_t latency = 0;
      int negative = 0;
      if (pa_stream_get_latency(stream_, &latency, &negative) == 0 && negative == 0) {
        timing.playback += std::chrono::microseconds(latency);
      }
      on_data_(data, size / sample_bytes, timing);
      if (pa_stream_write(stream_, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        return;
      }
      bytes -= size;
    }
  }

  OutputDataCallback on_data_;
  bool started_ = false;
};

template <typename Stream, typename DataCallback>
std::expected<std::unique_ptr<AudioStream>, std::string> build_stream(
    const AudioEndpoint& endpoint, const AudioFormat& format, DataCallback on_data,
    StreamErrorCallback on_error) {
  auto connection = Connection::open();
  if (!connection) {
    return std::unexpected(connection.error());
  }
  std::expected<std::optional<DeviceRecord>, std::string> device;
  {
    LoopLock lock((*connection)->loop());
    device = find_device(**connection, endpoint.id, endpoint.direction);
  }
  if (!device) {
    return std::unexpected(device.error());
  }
  if (!*device || !(*device)->is_endpoint()) {
    return std::unexpected(pulse_error(PA_ERR_NOENTITY));
  }
  auto stream =
      std::make_unique<Stream>(std::move(*connection), std::move(on_data), std::move(on_error));
  auto opened = stream->open(**device, format);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace

std::expected<std::optional<AudioEndpoint>, std::string> AudioHostPulse::default_input() {
  return default_endpoint(AudioDirection::kCapture);
}

std::expected<std::optional<AudioEndpoint>, std::string> AudioHostPulse::default_output() {
  return default_endpoint(AudioDirection::kPlayback);
}

std::expected<std::vector<AudioEndpoint>, std::string> AudioHostPulse::endpoints() {
  auto connection = Connection::open();
  if (!connection) {
    return std::unexpected(connection.error());
  }
  LoopLock lock((*connection)->loop());
  auto devices = list_devices(**connection);
  if (!devices) {
    return std::unexpected(devices.error());
  }
  std::vector<AudioEndpoint> result;
  for (const DeviceRecord& device : *devices) {
    if (device.is_endpoint()) {
      result.push_back(device.endpoint());
    }
  }
  return result;
}

std::expected<AudioFormat, std::string> AudioHostPulse::default_format(
    const AudioEndpoint& endpoint) {
  auto connection = Connection::open();
  if (!connection) {
    return std::unexpected(connection.error());
  }
  LoopLock lock((*connection)->loop());
  auto device = find_device(**connection, endpoint.id, endpoint.direction);
  if (!device) {
    return std::unexpected(device.error());
  }
  if (!*device || !(*device)->is_endpoint()) {
    return std::unexpected(pulse_error(PA_ERR_NOENTITY));
  }
  const pa_sample_spec& spec = (*device)->spec;
  // Streams run in float whatever the device's own sample format is, and the server converts:
  // that is how the platform the program comes from hands every shared-mode stream its mix
  // format. Asking for the device's own format refused 24-bit devices (s24le, s24-32le, common
  // for USB microphones and audio interfaces) for no reason. Rate and channels stay the
  // device's own, so the server neither resamples nor remixes.
  if (!pa_sample_spec_valid(&spec)) {
    return AudioFormat{spec.rate, spec.channels, SampleType::kOther};
  }
  return AudioFormat{spec.rate, spec.channels, SampleType::kF32};
}

std::expected<std::unique_ptr<AudioStream>, std::string> AudioHostPulse::build_input_stream(
    const AudioEndpoint& endpoint, const AudioFormat& format, InputDataCallback on_data,
    StreamErrorCallback on_error) {
  return build_stream<PulseInputStream>(endpoint, format, std::move(on_data), std::move(on_error));
}

std::expected<std::unique_ptr<AudioStream>, std::string> AudioHostPulse::build_output_stream(
    const AudioEndpoint& endpoint, const AudioFormat& format, OutputDataCallback on_data,
    StreamErrorCallback on_error) {
  return build_stream<PulseOutputStream>(endpoint, format, std::move(on_data), std::move(on_error));
}

}  // namespace sayloom::platform
