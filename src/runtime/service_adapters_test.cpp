/*
 * Tests both service adapters on platform fakes: a fake audio host with one 16 kHz mono float
 * microphone, and a fake desktop with one focused field in a chat window. The capture test follows
 * a capture through drain and finish and checks what remains readable afterwards. The target test
 * registers, checks, types into and clears one binding.
 */
#include "runtime/service_adapters.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/fake_audio_host.h"
#include "platform/testing/fake_automation.h"

namespace sayloom::runtime {
namespace {

using platform::FakeAudioHost;

// The one capture endpoint is made the default input, so open_microphone with default settings
// opens it.
std::shared_ptr<FakeAudioHost> host_with_microphone() {
  auto host = std::make_shared<FakeAudioHost>();
  FakeAudioHost::Endpoint microphone;
  microphone.endpoint = {"mic", platform::AudioDirection::kCapture, "테스트 마이크"};
  microphone.format = platform::AudioFormat{16000, 1, platform::SampleType::kF32};
  host->add(microphone);
  host->set_default_input("mic");
  return host;
}

TEST(ServiceAdaptersTest, ACaptureDrainsFinishesAndKeepsItsDeviceFacts) {
  auto host = host_with_microphone();
  MicrophonesAudioHost microphones(host);
  // Default microphone settings, a 180-second limit and 0 dB gain.
  auto opened = microphones.open_microphone({}, 180, 0);
  ASSERT_TRUE(opened) << opened.error();
  OpenCapture& capture = **opened;
  EXPECT_EQ(capture.device_name(), "테스트 마이크");
  EXPECT_EQ(capture.sample_rate(), 16000u);

  const std::vector<float> buffer(1600, 0.5F);
  // Feeds 1600 samples of 0.5 into the stream the adapter opened. The drain must then report a
  // peak of 0.5 and a count of 1600.
  host->last_input_stream()->push(std::span<const float>(buffer));
  auto levels = capture.drain_capture();
  ASSERT_TRUE(levels) << levels.error();
  EXPECT_FLOAT_EQ(levels->peak, 0.5F);
  EXPECT_EQ(capture.sample_count(), 1600u);

  audio::CapturedAudio captured = capture.finish_capture_resample();
  // The device already runs at 16 kHz, so resampling keeps all 1600 samples.
  EXPECT_EQ(captured.samples.size(), 1600u);
  EXPECT_FALSE(captured.error);
  // Finished: the facts the status lines use are still there.
  EXPECT_EQ(capture.device_name(), "테스트 마이크");
  EXPECT_EQ(capture.sample_rate(), 16000u);
  EXPECT_EQ(capture.sample_count(), 0u);
}

TEST(ServiceAdaptersTest, AMicrophoneThatCannotBeOpenedAnswersTheCapturesMessage) {
  // A host with no endpoints has no default input to open. Only a non-empty message is required,
  // not its wording.
  auto host = std::make_shared<FakeAudioHost>();
  MicrophonesAudioHost microphones(host);
  auto opened = microphones.open_microphone({}, 180, 0);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
}

TEST(ServiceAdaptersTest, ATargetTableRegistersChecksTypesAndForgets) {
  auto desktop = std::make_shared<platform::FakeAutomation>();
  auto clipboard = std::make_shared<platform::FakeClipboard>();
  auto keys = std::make_shared<platform::FakeKeyInput>(desktop.get(), clipboard.get());
  desktop->set_current_process(1);
  const auto window = desktop->add_window(42, "채팅", "/usr/bin/chat");
  platform::FakeElementSpec spec;
  spec.name = "메시지";
  spec.automation_id = "message";
  const auto field = desktop->add_element(desktop->window_node(window), spec);
  // The field must be focused before registration, since register_focused_target binds whatever is
  // focused.
  desktop->focus(field);

  TargetTablesEngine tables(
      {desktop, keys, clipboard, std::make_shared<platform::FakeAutomationClock>()});
  auto table = tables.init_ui_automation();
  ASSERT_TRUE(table) << table.error();
  // The generation and ticket are both 3, so neither registration nor delivery is refused as
  // outdated.
  const std::atomic<std::uint64_t> generation{3};

  auto label = (*table)->register_focused_target(2, generation, 3);
  ASSERT_TRUE(label) << label.error();
  auto bound = (*table)->binding(2);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->label, *label);
  EXPECT_FALSE(bound->description.empty());
  EXPECT_EQ(bound->locator.program, "/usr/bin/chat");
  // A check of the fresh binding returns the same label the registration gave.
  EXPECT_EQ((*table)->check_slot_target(2), *label);

  bool sent = false;
  ASSERT_TRUE((*table)->deliver_text(2, "안녕", generation, 3, sent));
  EXPECT_TRUE(sent);
  // The typed text lands in the fake element and `sent` was raised.
  EXPECT_EQ(desktop->element(field).text, "안녕");

  (*table)->clear_binding(2);
  EXPECT_FALSE((*table)->binding(2));
  // Once the binding is cleared, the check answers with the no-target message.
  EXPECT_EQ((*table)->check_slot_target(2).error(),
            "등록된 대상이 없습니다. 입력칸을 다시 등록하세요.");
}

}  // namespace
}  // namespace sayloom::runtime
