// Runs against the PulseAudio test server of scripts/with-desktop.
#include "platform/linux/audio_host_pulse.h"
#include "platform/testing/pulse_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sayloom::platform {
namespace {

using testing::env;
using Module = testing::PulseModule;

using namespace std::chrono_literals;

// Collects what an input stream delivers; the callbacks run on the stream's thread.
struct Collector {
  // Guards bytes and error against the stream's thread; the tests take the same lock before they
  // read either field, as at the checks after pause.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::byte> bytes;
  std::optional<std::string> error;
  // Bytes per delivered sample, because the data callback counts samples rather than bytes: 4
  // suits S32 and F32, and the S16 tests set it to 2, so 480 S16 samples become 960 bytes.
  std::size_t sample_bytes = 4;

  // The callback captures this, so the Collector must outlive the stream; each test declares the
  // collector before the stream, so the stream is destroyed first.
  InputDataCallback data() {
    return [this](const void* samples, std::size_t count) {
      std::lock_guard lock(mutex);
      const auto* begin = static_cast<const std::byte*>(samples);
      // Appends count times sample_bytes bytes; for example, 9600 S32 samples add 38400 bytes.
      bytes.insert(bytes.end(), begin, begin + count * sample_bytes);
      changed.notify_all();
    };
  }
  // Keeps only the latest message and wakes any waiter, so wait_for can stop on an error as well
  // as on data.
  StreamErrorCallback failed() {
    return [this](const std::string& message) {
      std::lock_guard lock(mutex);
      error = message;
      changed.notify_all();
    };
  }
  template <typename Predicate>
  bool wait_for(Predicate predicate, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex);
    // The predicate runs under the lock, which makes spurious wakeups harmless; the result is
    // false only when the limit passes with the predicate still false.
    return changed.wait_for(lock, limit, [&] { return predicate(); });
  }
};

// A failed listing and an id that is not listed both give nullopt, so a caller cannot tell them
// apart.
std::optional<AudioEndpoint> find_endpoint(AudioHost& host, const std::string& id) {
  auto endpoints = host.endpoints();
  if (!endpoints) {
    return std::nullopt;
  }
  for (const AudioEndpoint& endpoint : *endpoints) {
    if (endpoint.id == id) {
      return endpoint;
    }
  }
  return std::nullopt;
}

TEST(AudioHostPulseTest, ListsBothDirectionsWithoutMonitors) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  AudioHostPulse host;
  auto endpoints = host.endpoints();
  ASSERT_TRUE(endpoints) << endpoints.error();
  bool mic = false;
  bool speaker = false;
  for (const AudioEndpoint& endpoint : *endpoints) {
    // Monitor sources must not appear as endpoints, and each endpoint must carry a name.
    EXPECT_FALSE(endpoint.id.ends_with(".monitor")) << endpoint.id;
    EXPECT_TRUE(endpoint.name.has_value()) << endpoint.id;
    // The flags record the direction only when the id is found, so an absent device and a wrong
    // direction both fail the same check.
    if (endpoint.id == env("SAYLOOM_TEST_MIC_SOURCE")) {
      mic = endpoint.direction == AudioDirection::kCapture;
    }
    if (endpoint.id == env("SAYLOOM_TEST_SPEAKER")) {
      speaker = endpoint.direction == AudioDirection::kPlayback;
    }
  }
  EXPECT_TRUE(mic);
  EXPECT_TRUE(speaker);
}

TEST(AudioHostPulseTest, GivesTheServersDefaults) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  AudioHostPulse host;
  auto input = host.default_input();
  ASSERT_TRUE(input) << input.error();
  ASSERT_TRUE(*input);
  EXPECT_EQ((*input)->id, env("SAYLOOM_TEST_MIC_SOURCE"));
  EXPECT_EQ((*input)->direction, AudioDirection::kCapture);
  auto output = host.default_output();
  ASSERT_TRUE(output) << output.error();
  ASSERT_TRUE(*output);
  EXPECT_EQ((*output)->id, env("SAYLOOM_TEST_SPEAKER"));
  EXPECT_EQ((*output)->direction, AudioDirection::kPlayback);
}

// Streams run in float at the device's own rate and channel count, whatever the device's own
// sample format: the server converts, as a shared-mode stream gets the mix format on the
// platform the program comes from, so 24-bit microphones and speakers work like any other.
TEST(AudioHostPulseTest, GivesEveryDeviceAFloatFormatAtItsOwnRateAndChannels) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  AudioHostPulse host;
  // The pid suffix keeps the modules of concurrent test runs from clashing over names.
  const std::string suffix = "_" + std::to_string(::getpid());
  std::vector<std::unique_ptr<testing::TestMicrophone>> sources;
  std::vector<std::pair<AudioEndpoint, AudioFormat>> cases = {
      {{env("SAYLOOM_TEST_MIC_SOURCE"), AudioDirection::kCapture, {}},
       {48000, 2, SampleType::kF32}},
      {{"sayloom_pipe_s32", AudioDirection::kCapture, {}}, {48000, 1, SampleType::kF32}},
      {{"sayloom_pipe_f32", AudioDirection::kCapture, {}}, {44100, 2, SampleType::kF32}},
      {{env("SAYLOOM_TEST_SPEAKER"), AudioDirection::kPlayback, {}}, {48000, 2, SampleType::kF32}},
  };
  // Each common device format gets its own test microphone, and whatever the sample type, the
  // expected result is F32 at that format's rate and channel count.
  for (const testing::PulseDeviceFormat& format : testing::kCommonDeviceFormats) {
    sources.push_back(testing::make_test_microphone(
        "sayloom_host_" + testing::describe(format) + suffix, format));
    ASSERT_TRUE(sources.back()->loaded());
    cases.push_back({{sources.back()->name(), AudioDirection::kCapture, {}},
                     {format.rate, format.channels, SampleType::kF32}});
  }
  // A 24-bit, 96000 Hz mono null sink checks the playback side: its expected format is F32, 96000,
  // 1.
  Module sink24("module-null-sink sink_name=sayloom_host_s24_sink" + suffix +
                " norewinds=1 format=s24le rate=96000 channels=1");
  ASSERT_TRUE(sink24.loaded());
  cases.push_back({{"sayloom_host_s24_sink" + suffix, AudioDirection::kPlayback, {}},
                   {96000, 1, SampleType::kF32}});
  for (const auto& [endpoint, format] : cases) {
    auto found = host.default_format(endpoint);
    ASSERT_TRUE(found) << endpoint.id << ": " << found.error();
    EXPECT_EQ(*found, format) << endpoint.id;
  }
  // An id the server does not know must give an error rather than a guessed format.
  auto missing = host.default_format({"no_such_source", AudioDirection::kCapture, std::nullopt});
  EXPECT_FALSE(missing);
}

TEST(AudioHostPulseTest, DeliversExactlyWhatAPipeSourceGets) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  AudioHostPulse host;
  Collector collector;
  auto stream =
      host.build_input_stream({"sayloom_pipe_s32", AudioDirection::kCapture, {}},
                              {48000, 1, SampleType::kS32}, collector.data(), collector.failed());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());

  // 9600 samples is 0.2 s of mono at 48000 Hz, or 38400 bytes; because the values vary from sample
  // to sample, a lost or reordered sample changes the comparison.
  std::vector<std::int32_t> written(9600);
  for (std::size_t i = 0; i < written.size(); ++i) {
    written[i] = static_cast<std::int32_t>(i * 2654435761u);
  }
  const int fifo = ::open(env("SAYLOOM_TEST_PIPE_S32").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(::write(fifo, written.data(), written.size() * 4),
            static_cast<ssize_t>(written.size() * 4));
  ::close(fifo);

  // Waits for at least every written byte, and any extra bytes make the equality below fail, so
  // the stream must deliver exactly what the pipe got.
  ASSERT_TRUE(collector.wait_for([&] { return collector.bytes.size() >= written.size() * 4; }));
  // Pausing first stops further deliveries before the buffer is copied.
  ASSERT_TRUE((*stream)->pause());
  std::lock_guard lock(collector.mutex);
  std::vector<std::int32_t> received(collector.bytes.size() / 4);
  // memcpy copies into int32 storage instead of reading the byte buffer through a cast, which
  // would depend on its alignment.
  std::memcpy(received.data(), collector.bytes.data(), received.size() * 4);
  EXPECT_EQ(received, written);
  EXPECT_FALSE(collector.error);
}

TEST(AudioHostPulseTest, FailsTheStreamOfAnUnpluggedDevice) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  // A remap source over a null sink's monitor gives a capture endpoint that can be unloaded on its
  // own while the stream uses it.
  Module sink("module-null-sink sink_name=sayloom_unplug_sink norewinds=1");
  Module source(
      "module-remap-source master=sayloom_unplug_sink.monitor source_name=sayloom_unplug_mic");
  ASSERT_TRUE(sink.loaded() && source.loaded());
  AudioHostPulse host;
  auto endpoint = find_endpoint(host, "sayloom_unplug_mic");
  ASSERT_TRUE(endpoint);
  auto format = host.default_format(*endpoint);
  ASSERT_TRUE(format) << format.error();
  Collector collector;
  // S16 takes 2 bytes per sample and the other types here take 4.
  collector.sample_bytes = format->type == SampleType::kS16 ? 2 : 4;
  auto stream = host.build_input_stream(*endpoint, *format, collector.data(), collector.failed());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(collector.wait_for([&] { return !collector.bytes.empty(); }));

  // Unloading the source must reach the error callback within 2 s, with the server's own message.
  source.unload();
  ASSERT_TRUE(collector.wait_for([&] { return collector.error.has_value(); }, 2000ms));
  std::lock_guard lock(collector.mutex);
  EXPECT_EQ(*collector.error, "Entity killed");
}

TEST(AudioHostPulseTest, PausesAndStartsAgain) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  AudioHostPulse host;
  auto input = host.default_input();
  ASSERT_TRUE(input && *input);
  Collector collector;
  collector.sample_bytes = 2;
  auto stream = host.build_input_stream(**input, {48000, 2, SampleType::kS16}, collector.data(),
                                        collector.failed());
  ASSERT_TRUE(stream) << stream.error();
  // Built streams start paused.
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(collector.mutex);
    EXPECT_TRUE(collector.bytes.empty());
  }
  ASSERT_TRUE((*stream)->start());
  // 4800 bytes is 2400 S16 samples, or 1200 stereo frames: 25 ms at 48000 Hz.
  ASSERT_TRUE(collector.wait_for([&] { return collector.bytes.size() > 4800; }));
  ASSERT_TRUE((*stream)->pause());
  std::size_t paused_at = 0;
  {
    std::lock_guard lock(collector.mutex);
    paused_at = collector.bytes.size();
  }
  // 150 ms with no growth shows that pause really stops delivery.
  std::this_thread::sleep_for(150ms);
  {
    std::lock_guard lock(collector.mutex);
    EXPECT_EQ(collector.bytes.size(), paused_at);
  }
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(collector.wait_for([&] { return collector.bytes.size() > paused_at; }));
}

TEST(AudioHostPulseTest, AsksAnOutputStreamForDataWithItsTiming) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  AudioHostPulse host;
  auto output = host.default_output();
  ASSERT_TRUE(output && *output);
  auto format = host.default_format(**output);
  ASSERT_TRUE(format) << format.error();
  // kOther is excluded because the fill size below only knows 2-byte and 4-byte samples.
  ASSERT_NE(format->type, SampleType::kOther);

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t samples = 0;
  bool timing_ordered = true;
  auto stream = host.build_output_stream(
      **output, *format,
      [&](void* data, std::size_t count, const OutputTiming& timing) {
        // Fills the buffer with silence: count samples times the sample width.
        std::memset(data, 0, count * (format->type == SampleType::kS16 ? 2 : 4));
        std::lock_guard lock(mutex);
        samples += count;
        // One call whose playback time is earlier than its callback time leaves the flag false for
        // good.
        timing_ordered = timing_ordered && timing.playback >= timing.callback;
        changed.notify_all();
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(samples, 0u);
  }
  ASSERT_TRUE((*stream)->start());
  // Half a second of sound is asked for within a second.
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(
      lock, 2s, [&] { return samples >= std::size_t{format->rate} * format->channels / 2; }));
  EXPECT_TRUE(timing_ordered);
}

// A stand-in server socket that passes the native protocol between a client and the test
// server, and drops the connection the moment the client asks for a given command: the server
// goes away in the middle of an exchange. Handles one connection. Without shared memory
// (switched off by the test's client configuration) every packet goes through the socket.
class ConnectionCutter {
 public:
  // server_path_ drops the "unix:" prefix from PULSE_SERVER. If socket, bind or listen fails, no
  // thread starts, so listening() reports false.
  ConnectionCutter(std::filesystem::path socket_path, std::uint32_t cut_at_command)
      : path_(std::move(socket_path)),
        server_path_(env("PULSE_SERVER").substr(std::string("unix:").size())),
        cut_at_(cut_at_command) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and at most sizeof minus one bytes are copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 1) != 0) {
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~ConnectionCutter() {
    // The poll loops check stop_ every 50 ms, so the join returns soon; the listener is closed
    // only after the thread that uses it has ended.
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    if (listener_ >= 0) {
      ::close(listener_);
    }
    // Removing the socket file lets a later bind at the same path succeed.
    std::filesystem::remove(path_);
  }
  bool listening() const { return thread_.joinable(); }
  bool cut() const { return cut_; }

 private:
  // Reads a 32-bit big-endian value, the byte order of the descriptor and tag fields parsed below.
  static std::uint32_t big_endian(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
  }
  // Loops over partial sends; MSG_NOSIGNAL turns a closed peer into a failed send instead of a
  // SIGPIPE.
  static bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Polls in 50 ms slices so that stop_ can end the wait.
  bool wait_readable(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&waiting, 1, 50) > 0) {
        return true;
      }
    }
    return false;
  }

  // Accepts a single client, connects it to the test server and relays between them; on return
  // both sockets close, which the client sees as a lost connection.
  void serve() {
    if (!wait_readable(listener_)) {
      return;
    }
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, server_path_.c_str(), sizeof(address.sun_path) - 1);
    if (client >= 0 && server >= 0 &&
        ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      relay(client, server);
    }
    if (client >= 0) {
      ::close(client);
    }
    if (server >= 0) {
      ::close(server);
    }
  }

  // Packets from the client are passed on whole; a control packet whose tag list begins with
  // the command to cut at ends the connection instead.
  void relay(int client, int server) {
    // The 20-byte descriptor begins with the payload length and then the channel word; control
    // packets use the all-ones channel.
    constexpr std::size_t kDescriptor = 20;
    constexpr std::uint32_t kControlChannel = 0xFFFFFFFF;
    constexpr std::uint8_t kTagU32 = 'L';
    std::vector<std::uint8_t> pending;
    std::array<std::uint8_t, 65536> buffer;
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds, 2, 50) <= 0) {
        continue;
      }
      // Server-to-client bytes are forwarded raw, with no parsing, since only client commands
      // decide the cut.
      if (fds[1].revents != 0) {
        const ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
        if (n <= 0 || !send_all(client, buffer.data(), static_cast<std::size_t>(n))) {
          return;
        }
      }
      if (fds[0].revents != 0) {
        const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          return;
        }
        // recv may split or merge packets, so bytes build up in pending until a whole packet is
        // there.
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
        while (pending.size() >= kDescriptor) {
          // A payload length of 30, for example, makes a 50-byte packet.
          const std::size_t size = kDescriptor + big_endian(pending.data());
          if (pending.size() < size) {
            break;
          }
          const std::uint8_t* payload = pending.data() + kDescriptor;
          // Requiring at least 5 payload bytes keeps the tag and the command number inside the
          // packet before they are read.
          if (big_endian(pending.data() + 4) == kControlChannel && size >= kDescriptor + 5 &&
              payload[0] == kTagU32 && big_endian(payload + 1) == cut_at_) {
            // cut_ is set before returning, and the return closes both sockets in serve.
            cut_ = true;
            return;
          }
          if (!send_all(server, pending.data(), size)) {
            return;
          }
          // Only a forwarded packet is dropped from pending; any partial packet after it waits for
          // more bytes.
          pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        }
      }
    }
  }

  std::filesystem::path path_;
  // The test server's socket, read before the test points the client at this one.
  std::string server_path_;
  std::uint32_t cut_at_;
  // -1 until the socket exists, so the destructor closes only a real descriptor.
  int listener_ = -1;
  std::thread thread_;
  // Both flags are atomic because the test thread and the relay thread each read or write them.
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
};

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  // Each call saves the value that was there before, so setting the same name twice saves twice.
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // Restoring in reverse order lets the earliest saved value win when a name was set more than
    // once.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The sources have been listed when the connection goes; the sinks never come. That is a
// failed listing, not a shorter one.
TEST(AudioHostPulseTest, FailsAListingWhoseConnectionIsLostPartWay) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  // The protocol's number for "list the sinks", asked after the sources.
  constexpr std::uint32_t kGetSinkInfoList = 22;
  // The per-pid folder keeps socket and config paths apart across concurrent runs.
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("sayloom_cut_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    std::ofstream config(folder / "client.conf");
    // Switching shared memory off sends every packet through the cutter's socket, and switching
    // autospawn off stops the client from starting a server of its own.
    config << "autospawn = no\nenable-shm = no\n";
  }
  // The cutter is built before PULSE_SERVER changes, so server_path_ still names the test server.
  ConnectionCutter cutter(folder / "native", kGetSinkInfoList);
  ASSERT_TRUE(cutter.listening());
  std::expected<std::vector<AudioEndpoint>, std::string> endpoints;
  {
    // The inner scope restores the environment, and destroys the host, before the checks and
    // before the folder is removed.
    ScopedEnvironment environment;
    environment.set("PULSE_SERVER", "unix:" + (folder / "native").string());
    environment.set("PULSE_CLIENTCONFIG", (folder / "client.conf").string());
    AudioHostPulse host;
    endpoints = host.endpoints();
  }
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(cutter.cut());
  // On an unexpected success, the message shows how many endpoints came back.
  ASSERT_FALSE(endpoints) << endpoints->size() << " endpoints listed";
  EXPECT_EQ(endpoints.error(), "Connection terminated");
}

TEST(AudioHostPulseTest, ReportsAMissingServer) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SOURCE");
  const std::string saved = env("PULSE_SERVER");
  setenv("PULSE_SERVER", "unix:/nonexistent/sayloom-no-server", 1);
  AudioHostPulse host;
  auto input = host.default_input();
  auto endpoints = host.endpoints();
  // The old server is restored before any assertion, so a failure here cannot leave later tests
  // pointing at no server.
  setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_FALSE(input);
  ASSERT_FALSE(endpoints);
  // Only the listing's message is checked exactly; the default_input call must merely fail.
  EXPECT_EQ(endpoints.error(), "Connection refused");
}

}  // namespace
}  // namespace sayloom::platform
