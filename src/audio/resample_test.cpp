/*
 * Tests resample_to_16k and resample_to_16k_reference against fixed expectations and against each
 * other. The fixed expectations cover output lengths at many rates, bit-identical passthrough at
 * 16 kHz, constants and single samples kept, where an impulse lands at 8 kHz, and outputs read
 * from a fixture file. The two paths must also agree bit for bit on random noise, on half a minute
 * of audio, and at sampled positions of a 179-second recording. Comparisons go through same_value,
 * so NaN on both sides counts as equal while every other value must match in all 32 bits.
 */
#include "audio/resample.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace sayloom::audio {
namespace {

// Uniform noise in [-1, 1) from a seeded generator, so the same seed always gives the same samples
// and a failing rate can be reproduced.
std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) {
    v = distribution(generator);
  }
  return x;
}

// Equal bits, or NaN on both sides (NaN payloads are not part of the arithmetic).
bool same_value(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// Index of the first difference, or -1.
std::int64_t first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  // A size mismatch reports index 0, which differs from -1, so callers expecting -1 still fail.
  if (a.size() != b.size()) {
    return 0;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_value(a[i], b[i])) {
      return static_cast<std::int64_t>(i);
    }
  }
  return -1;
}

struct LengthCase {
  std::uint32_t rate;
  std::size_t input;
  std::size_t output;
};

TEST(ResampleTest, GivesTheDefinedLengthAtEveryRate) {
  // The expected lengths agree with rounding n·16000/rate up. For example, 4 inputs at 48 kHz give
  // about 1.33, so 2 outputs; 13 inputs at 192 kHz give about 1.08, so 2. Zero inputs give zero
  // outputs at every rate, 16 kHz included.
  const LengthCase cases[] = {
      {8000, 8000, 16000},   {8000, 1, 2},          {16000, 16000, 16000}, {16000, 1, 1},
      {44100, 44100, 16000}, {44100, 1, 1},         {48000, 48000, 16000}, {48000, 1, 1},
      {48000, 4, 2},         {96000, 96000, 16000}, {96000, 7, 2},         {192000, 192000, 16000},
      {192000, 13, 2},       {8000, 0, 0},          {44100, 0, 0},         {192000, 0, 0},
      {16000, 0, 0},
  };
  for (const LengthCase& c : cases) {
    // A constant input: only the output length is checked here, not the values.
    const std::vector<float> x(c.input, 0.1f);
    EXPECT_EQ(resample_to_16k(x, c.rate).size(), c.output) << c.rate << " Hz, " << c.input;
    EXPECT_EQ(resample_to_16k_reference(x, c.rate).size(), c.output) << c.rate << " Hz";
  }
}

TEST(ResampleTest, ReturnsTheInputUnchangedAt16k) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN, both infinities, negative zero and a tiny value must come back with identical bits.
  // Arithmetic would not guarantee that: negative zero plus positive zero gives positive zero.
  const std::vector<float> x = {0.5f, -3.0f, 7.25f, nan, inf, -inf, -0.0f, 1e-30f};
  for (const auto& y : {resample_to_16k(x, 16000), resample_to_16k_reference(x, 16000)}) {
    ASSERT_EQ(y.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(y[i]), std::bit_cast<std::uint32_t>(x[i])) << i;
    }
  }
}

TEST(ResampleTest, KeepsAConstantConstantUpToBothEnds) {
  for (std::uint32_t rate : {8000u, 11025u, 44100u, 48000u, 96000u, 192000u}) {
    // rate / 5 samples is 0.2 s at each listed rate. The 1e-7 tolerance holds for every output,
    // including the first and last, whose taps partly fall outside the recording.
    const std::vector<float> x(rate / 5, 0.25f);
    const std::vector<float> y = resample_to_16k(x, rate);
    ASSERT_FALSE(y.empty());
    for (std::size_t i = 0; i < y.size(); ++i) {
      ASSERT_NEAR(y[i], 0.25f, 1e-7f) << rate << " Hz, output " << i;
    }
  }
}

TEST(ResampleTest, PassesASingleSampleThrough) {
  for (std::uint32_t rate : {8000u, 11025u, 44100u, 48000u, 96000u, 192000u}) {
    const std::vector<float> x = {-0.6f};
    const std::vector<float> y = resample_to_16k(x, rate);
    ASSERT_FALSE(y.empty()) << rate;
    // One tap only: its weight cancels out.
    for (float v : y) {
      EXPECT_EQ(v, -0.6f) << rate;
    }
  }
}

TEST(ResampleTest, PutsEvenOutputsOnInputSamplesAt8k) {
  // At 8 kHz even outputs sit on input samples and odd ones half-way; an impulse therefore
  // comes back at twice its index, and the outputs beside it are filtered alike on both sides.
  std::vector<float> x(200, 0.0f);
  x[100] = 1.0f;
  const std::vector<float> y = resample_to_16k(x, 8000);
  ASSERT_EQ(y.size(), 400u);
  // Only a lower bound is asserted for the peak itself; the symmetry checks below compare the
  // neighbours at distances 1 and 2.
  EXPECT_GT(y[200], 0.8f);
  EXPECT_FLOAT_EQ(y[199], y[201]);
  EXPECT_FLOAT_EQ(y[198], y[202]);
}

// Outputs computed from the definition by testdata/resample_reference.py, independently of
// this code.
TEST(ResampleTest, MatchesOutputsComputedIndependently) {
  // The fixture holds groups of three lines: a header with a leading word, the rate and the input
  // count, then an "in" line and an "out" line of hexadecimal float bit patterns.
  std::ifstream fixture(SAYLOOM_AUDIO_TESTDATA "/resample_reference.txt");
  ASSERT_TRUE(fixture) << "fixture missing";
  auto read_floats = [](const std::string& line, const std::string& tag) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    EXPECT_EQ(word, tag);
    std::vector<float> values;
    while (in >> word) {
      // Each word is parsed in base 16 and reinterpreted as float bits, so the expected values are
      // exact rather than rounded decimals; for example, 3f800000 becomes 1.0.
      values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(word, 0, 16))));
    }
    return values;
  };
  int cases = 0;
  std::string header, in_line, out_line;
  // Reading stops at the first incomplete group of three lines, so a trailing partial group is
  // ignored.
  while (std::getline(fixture, header) && std::getline(fixture, in_line) &&
         std::getline(fixture, out_line)) {
    std::istringstream h(header);
    std::string word;
    std::uint32_t rate = 0;
    std::size_t n = 0;
    h >> word >> rate >> n;
    const std::vector<float> x = read_floats(in_line, "in");
    const std::vector<float> expected = read_floats(out_line, "out");
    ASSERT_EQ(x.size(), n);
    EXPECT_EQ(first_difference(resample_to_16k(x, rate), expected), -1) << rate << " Hz";
    EXPECT_EQ(first_difference(resample_to_16k_reference(x, rate), expected), -1) << rate;
    ++cases;
  }
  // Requiring at least nine groups makes a truncated or empty fixture fail instead of passing
  // vacuously.
  EXPECT_GE(cases, 9);
}

TEST(ResampleTest, FastPathGivesTheReferenceBitsOnRandomInput) {
  // 8001 and 47999 share no factor with 16000, unlike the common rates beside them.
  const std::uint32_t rates[] = {8000,  8001,  11025, 12000, 22050, 24000,  32000,
                                 44100, 47999, 48000, 88200, 96000, 176400, 192000};
  std::uint32_t seed = 1;
  for (std::uint32_t rate : rates) {
    // Twice the rate plus 37 samples keeps the length off a whole number of seconds; each rate
    // gets its own seed.
    const std::vector<float> x = noise(rate * 2 + 37, seed++);
    EXPECT_EQ(first_difference(resample_to_16k(x, rate), resample_to_16k_reference(x, rate)), -1)
        << rate << " Hz";
  }
}

TEST(ResampleTest, FastPathGivesTheReferenceBitsOverHalfAMinuteAtCommonRates) {
  // Long enough for the fast path's blocks and for positions whose rounding breaks the
  // pattern of a period now and then (at 44.1 and 22.05 kHz).
  for (std::uint32_t rate : {44100u, 22050u, 48000u}) {
    const std::vector<float> x = noise(static_cast<std::size_t>(rate) * 30 + 11, rate + 5);
    EXPECT_EQ(first_difference(resample_to_16k(x, rate), resample_to_16k_reference(x, rate)), -1)
        << rate << " Hz";
  }
}

TEST(ResampleTest, FastPathGivesTheReferenceBitsAcrossALongRecording) {
  // Far into a recording the positions lose low bits and, at odd rates, the cache of weights
  // fills and starts over; spot checks against the definition cover both.
  for (std::uint32_t rate : {44100u, 47999u}) {
    // 179 s at either rate gives 179 × 16000 = 2,864,000 outputs. Running the full reference over
    // all of them would be slow, so single outputs are checked one at a time.
    const std::vector<float> x = noise(static_cast<std::size_t>(rate) * 179, rate);
    const std::vector<float> y = resample_to_16k(x, rate);
    ASSERT_EQ(y.size(), 2'864'000u);
    std::mt19937_64 pick(7);
    for (int check = 0; check < 3000; ++check) {
      // The first 30 checks take the last 30 outputs, whose taps reach the recording's end; the
      // remaining 2970 are random positions drawn with a fixed seed.
      std::uint64_t i =
          check < 30 ? y.size() - 1 - static_cast<std::uint64_t>(check) : pick() % y.size();
      ASSERT_TRUE(same_value(y[i], resample_to_16k_reference_at(x, rate, i)))
          << rate << " Hz, output " << i;
    }
  }
}

TEST(ResampleTest, SpreadsANotANumberOnlyOverItsTaps) {
  // At 48 kHz, output i sits on input 3i, so the NaN at input 2400 reaches output 800. Outputs 9
  // away are 27 inputs away, which is beyond the 24 inputs on each side of the centre that 49 taps
  // span.
  std::vector<float> x = noise(4800, 3);
  x[2400] = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> fast = resample_to_16k(x, 48000);
  EXPECT_EQ(first_difference(fast, resample_to_16k_reference(x, 48000)), -1);
  EXPECT_TRUE(std::isnan(fast[800]));
  EXPECT_FALSE(std::isnan(fast[800 - 9]));
  EXPECT_FALSE(std::isnan(fast[800 + 9]));
}

}  // namespace
}  // namespace sayloom::audio
