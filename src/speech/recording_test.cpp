/*
 * Tests check_recording's order of checks and its single-precision sum, then encode_wav16k's
 * header byte for byte and its sample conversion, reading little-endian fields back with two small
 * helpers.
 */
#include "speech/recording.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace sayloom::speech {
namespace {

TEST(RecordingTest, ChecksLengthFirstAndThenLoudness) {
  struct Case {
    std::size_t count;
    float value;
    RecordingCheck expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each case repeats one value, so the mean square is that value squared: 0.0005 gives 2.5e-7 and
  // 0.0009 gives 8.1e-7 (silent), 0.002 gives 4e-6 (accepted).
  const Case cases[] = {
      {0, 0.0f, RecordingCheck::kTooShort},      {1599, 0.9f, RecordingCheck::kTooShort},
      {1600, 0.0f, RecordingCheck::kSilent},     {1600, 0.0005f, RecordingCheck::kSilent},
      {1600, 0.01f, RecordingCheck::kAccepted},  {48000, 0.002f, RecordingCheck::kAccepted},
      {48000, 0.0009f, RecordingCheck::kSilent}, {1600, nan, RecordingCheck::kAccepted},
  };
  for (const Case& c : cases) {
    const std::vector<float> samples(c.count, c.value);
    EXPECT_EQ(check_recording(samples), c.expected) << c.count << " x " << c.value;
  }
}

TEST(RecordingTest, SumsInSinglePrecisionInRecordingOrder) {
  // A full-scale first sample, then squares too small to change a single-precision sum of 1.0
  // (5e-8 is below half its unit in the last place). Summed exactly the mean would be about
  // 1.01e-6 and the recording accepted; summed as defined it stays 1 / 1,040,000 = 9.6e-7.
  std::vector<float> samples(1'040'000, 2.236e-4f);
  samples[0] = 1.0f;
  EXPECT_EQ(check_recording(samples), RecordingCheck::kSilent);
  // With the small squares summed first they add up to about 0.052 before the 1.0, so the mean
  // reaches about 1.01e-6.
  std::swap(samples[0], samples.back());  // the same samples, the loud one last
  EXPECT_EQ(check_recording(samples), RecordingCheck::kAccepted);
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened before its shift, since a promoted int shifted left by 24 overflows
  // for bytes of 128 and above.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::int16_t s16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int16_t>(b[at] | b[at + 1] << 8);
}

TEST(RecordingTest, WritesTheWavHeaderByteForByte) {
  // 1,600 samples give 3,200 data bytes and 3,244 in all; in the header, 0x0C80 is 3,200, 0x3E80
  // is 16,000 and 0x7D00 is 32,000.
  const std::vector<std::uint8_t> wav = encode_wav16k(std::vector<float>(1600, 0.0f));
  ASSERT_EQ(wav.size(), 3244u);
  const std::uint8_t expected[44] = {
      'R', 'I', 'F', 'F', 0xA4, 0x0C, 0x00, 0x00, 'W', 'A',  'V',  'E',  'f',  'm',  't',
      ' ', 16,  0,   0,   0,    1,    0,    1,    0,   0x80, 0x3E, 0x00, 0x00, 0x00, 0x7D,
      0,   0,   2,   0,   16,   0,    'd',  'a',  't', 'a',  0x80, 0x0C, 0x00, 0x00};
  for (std::size_t i = 0; i < 44; ++i) {
    EXPECT_EQ(wav[i], expected[i]) << "byte " << i;
  }
  EXPECT_EQ(u32_at(wav, 4), 3236u);
  EXPECT_EQ(u32_at(wav, 40), 3200u);
  EXPECT_EQ(encode_wav16k({}).size(), 44u);
}

TEST(RecordingTest, ConvertsSamplesWithSaturationAndRounding) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Clamping sends -1 and anything lower to -32767, never -32768; 0.5 × 32767 = 16383.5 rounds
  // away from zero to 16384, and 0.49/32767 scales to 0.49, which rounds to 0.
  const std::vector<std::pair<float, std::int16_t>> cases = {
      {1.0f, 32767},    {2.5f, 32767},        {-1.0f, -32767},
      {-7.0f, -32767},  {0.5f, 16384},        {-0.5f, -16384},
      {0.0f, 0},        {-0.0f, 0},           {nan, 0},
      {inf, 32767},     {-inf, -32767},       {1e30f, 32767},
      {-1e30f, -32767}, {1.0f / 32767.0f, 1}, {0.49f / 32767.0f, 0},
  };
  std::vector<float> samples;
  for (const auto& c : cases) {
    samples.push_back(c.first);
  }
  const std::vector<std::uint8_t> wav = encode_wav16k(samples);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(s16_at(wav, 44 + 2 * i), cases[i].second) << "sample " << cases[i].first;
  }
}

}  // namespace
}  // namespace sayloom::speech
