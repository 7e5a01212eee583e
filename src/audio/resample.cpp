#include "audio/resample.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Both paths must round exactly alike; this file is built with -ffp-contract=off so that no
// multiply-add is fused in one path and not in the other.

namespace sayloom::audio {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::int64_t kHalfTaps = 24;
constexpr std::size_t kTaps = 2 * kHalfTaps + 1;

std::uint64_t saturate_u64(double value) {
  if (!(value > 0.0)) {  // also NaN
    return 0;
  }
  if (value >= 18446744073709551616.0) {  // 2^64
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

std::int64_t saturate_i64(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= 9223372036854775808.0) {  // 2^63
    return std::numeric_limits<std::int64_t>::max();
  }
  if (value < -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(value);
}

// The weight of a tap `distance` input samples (already times pi) from the output's position:
// a sinc at the cut-off under a raised-cosine window that reaches zero 25 samples out.
double tap_weight(double d, double cutoff) {
  const double a = cutoff * d;
  const double s = std::fabs(a) < 1e-8 ? 1.0 : std::sin(a) / a;
  return (std::cos(d / 25.0) * 0.5 + 0.5) * s;
}

float normalise(double acc, double wsum) {
  return static_cast<float>(acc / (wsum > 1e-9 ? wsum : 1e-9));
}

struct Ratio {
  double step = 0;    // input samples per output sample
  double cutoff = 0;  // fraction of the input's Nyquist frequency
  std::uint64_t output_length = 0;
};

Ratio ratio_for(std::size_t n, std::uint32_t rate) {
  Ratio r;
  r.step = static_cast<double>(rate) / 16000.0;
  r.output_length = n == 0 ? 0 : saturate_u64(std::ceil(static_cast<double>(n) / r.step));
  r.cutoff = 0.9 * std::min(1.0, 1.0 / r.step);
  return r;
}

// One output sample, exactly as defined: every weight computed here, taps outside the
// recording skipped.
float output_sample(std::span<const float> x, const Ratio& r, std::uint64_t i) {
  const double t = static_cast<double>(i) * r.step;
  const std::int64_t base = saturate_i64(std::floor(t));
  const auto n = static_cast<std::int64_t>(x.size());
  double acc = 0.0;
  double wsum = 0.0;
  for (std::int64_t j = -kHalfTaps; j <= kHalfTaps; ++j) {
    const std::int64_t k = base + j;
    if (k < 0 || k >= n) {
      continue;
    }
    const double d = (static_cast<double>(k) - t) * kPi;
    const double w = tap_weight(d, r.cutoff);
    acc = acc + static_cast<double>(x[static_cast<std::size_t>(k)]) * w;
    wsum = wsum + w;
  }
  return normalise(acc, wsum);
}

// The weights of all 49 taps for one fractional position, and their sum in tap order.
struct TapSet {
  std::array<double, kTaps> w;
  double wsum;
};

// Tap sets by the exact bits of the fractional position. A recording's output samples fall on
// few distinct positions (one at 48 kHz, about 1,500 in three minutes at 44.1 kHz), so nearly
// every output sample finds its weights here. Odd rates can have many more; the cache then
// starts over whenever it is full rather than growing without bound.
class TapCache {
 public:
  explicit TapCache(double cutoff) : cutoff_(cutoff), slots_(kSlots) { sets_.reserve(kMaxEntries); }

  // Makes sure the next `count` lookups neither move nor drop a set handed out meanwhile.
  void make_room(std::size_t count) {
    if (sets_.size() + count > kMaxEntries) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
      sets_.clear();
    }
  }

  const TapSet& get(double fraction) {
    const std::uint64_t key = std::bit_cast<std::uint64_t>(fraction);
    std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    for (;;) {
      Slot& s = slots_[slot];
      if (s.entry < 0) {
        break;
      }
      if (s.key == key) {
        return sets_[static_cast<std::size_t>(s.entry)];
      }
      slot = (slot + 1) & (kSlots - 1);
    }
    TapSet& set = sets_.emplace_back();
    double wsum = 0.0;
    for (std::int64_t j = -kHalfTaps; j <= kHalfTaps; ++j) {
      // Away from the very start, k - t is exactly j - fraction (see resample_to_16k), so this
      // is the same distance the definition computes.
      const double d = (static_cast<double>(j) - fraction) * kPi;
      const double w = tap_weight(d, cutoff_);
      set.w[static_cast<std::size_t>(j + kHalfTaps)] = w;
      wsum = wsum + w;
    }
    set.wsum = wsum;
    slots_[slot] = Slot{key, static_cast<std::int32_t>(sets_.size() - 1)};
    return set;
  }

 private:
  static constexpr int kSlotBits = 16;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr std::size_t kMaxEntries = kSlots / 2;

  struct Slot {
    std::uint64_t key = 0;
    std::int32_t entry = -1;
  };

  double cutoff_;
  std::vector<Slot> slots_;
  std::vector<TapSet> sets_;
};

// Lanes of output samples computed side by side. Each lane adds its 49 products in tap order,
// exactly as the definition does; running several lanes at once only hides the latency of
// each lane's chain of additions.
constexpr std::size_t kLanes = 8;

void interior_block(const float* const* x, const TapSet* const* taps, float* out) {
  // Named accumulators rather than an array keep every chain in a register.
  const float *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
  const float *x4 = x[4], *x5 = x[5], *x6 = x[6], *x7 = x[7];
  const double *w0 = taps[0]->w.data(), *w1 = taps[1]->w.data(), *w2 = taps[2]->w.data(),
               *w3 = taps[3]->w.data(), *w4 = taps[4]->w.data(), *w5 = taps[5]->w.data(),
               *w6 = taps[6]->w.data(), *w7 = taps[7]->w.data();
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, a4 = 0.0, a5 = 0.0, a6 = 0.0, a7 = 0.0;
  for (std::size_t j = 0; j < kTaps; ++j) {
    a0 = a0 + static_cast<double>(x0[j]) * w0[j];
    a1 = a1 + static_cast<double>(x1[j]) * w1[j];
    a2 = a2 + static_cast<double>(x2[j]) * w2[j];
    a3 = a3 + static_cast<double>(x3[j]) * w3[j];
    a4 = a4 + static_cast<double>(x4[j]) * w4[j];
    a5 = a5 + static_cast<double>(x5[j]) * w5[j];
    a6 = a6 + static_cast<double>(x6[j]) * w6[j];
    a7 = a7 + static_cast<double>(x7[j]) * w7[j];
  }
  out[0] = normalise(a0, taps[0]->wsum);
  out[1] = normalise(a1, taps[1]->wsum);
  out[2] = normalise(a2, taps[2]->wsum);
  out[3] = normalise(a3, taps[3]->wsum);
  out[4] = normalise(a4, taps[4]->wsum);
  out[5] = normalise(a5, taps[5]->wsum);
  out[6] = normalise(a6, taps[6]->wsum);
  out[7] = normalise(a7, taps[7]->wsum);
}

#if defined(__x86_64__)
// The same block with four lanes to a vector. Each lane's 49 products are made four taps at a
// time along the lane, then turned (a 4 x 4 transpose) so that one vector addition adds tap j
// to four lanes at once; every lane still adds its products one by one in tap order, and every
// operation rounds exactly as its scalar counterpart, so the results are the same bits.
__attribute__((target("avx2"))) void interior_block_avx2(const float* const* x,
                                                         const TapSet* const* taps, float* out) {
  for (std::size_t group = 0; group < kLanes; group += 8) {
    const float* const* gx = x + group;
    const TapSet* const* gt = taps + group;
    __m256d acc_a = _mm256_setzero_pd();
    __m256d acc_b = _mm256_setzero_pd();
    for (std::size_t j = 0; j + 4 <= kTaps; j += 4) {
      __m256d p[8];
      for (std::size_t l = 0; l < 8; ++l) {
        p[l] = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(gx[l] + j)),
                             _mm256_loadu_pd(gt[l]->w.data() + j));
      }
      for (std::size_t half = 0; half < 2; ++half) {
        const __m256d* q = p + 4 * half;
        const __m256d t0 = _mm256_unpacklo_pd(q[0], q[1]);
        const __m256d t1 = _mm256_unpackhi_pd(q[0], q[1]);
        const __m256d t2 = _mm256_unpacklo_pd(q[2], q[3]);
        const __m256d t3 = _mm256_unpackhi_pd(q[2], q[3]);
        __m256d& acc = half == 0 ? acc_a : acc_b;
        acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t0, t2, 0x20));
        acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t1, t3, 0x20));
        acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t0, t2, 0x31));
        acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t1, t3, 0x31));
      }
    }
    // 49 taps: the last one on its own.
    constexpr std::size_t last = kTaps - 1;
    double tail[8];
    double divisor[8];
    for (std::size_t l = 0; l < 8; ++l) {
      tail[l] = static_cast<double>(gx[l][last]) * gt[l]->w[last];
      divisor[l] = gt[l]->wsum > 1e-9 ? gt[l]->wsum : 1e-9;
    }
    acc_a = _mm256_add_pd(acc_a, _mm256_loadu_pd(tail));
    acc_b = _mm256_add_pd(acc_b, _mm256_loadu_pd(tail + 4));
    _mm_storeu_ps(out + group, _mm256_cvtpd_ps(_mm256_div_pd(acc_a, _mm256_loadu_pd(divisor))));
    _mm_storeu_ps(out + group + 4,
                  _mm256_cvtpd_ps(_mm256_div_pd(acc_b, _mm256_loadu_pd(divisor + 4))));
  }
}

bool use_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#endif

// Input samples per output sample as a ratio of whole numbers: every `outputs` output
// samples the pattern of positions repeats, `inputs` input samples further on. Both are
// scaled up to at least 64 outputs so that a block of 8 periods amortises its set-up. Rates
// with a long period (not a usual device rate) get none and take the general path.
struct Period {
  std::uint64_t outputs = 0;
  std::uint64_t inputs = 0;
  // The step is a binary fraction with at most 10 fraction bits (48, 96, 192, 32, 24, 12 and
  // 8 kHz): every position i * step is then exact, so outputs one period apart share their
  // fractional position by arithmetic, not just nearly. Other rates are checked output by
  // output.
  bool exact = false;
};

std::optional<Period> period_for(std::uint32_t rate) {
  const std::uint32_t common = std::gcd(rate, kTranscriptionRate);
  Period p{kTranscriptionRate / common, rate / common,
           (std::uint64_t{rate} * 1024) % kTranscriptionRate == 0};
  if (p.outputs > 2048) {
    return std::nullopt;
  }
  const std::uint64_t scale = (64 + p.outputs - 1) / p.outputs;
  p.outputs *= scale;
  p.inputs *= scale;
  return p;
}

// Vectors of four doubles; the compiler maps them to whatever the target has (two SSE2
// registers, or one AVX register in the avx2 clone below).
typedef double Vec4 __attribute__((vector_size(32)));

// acc + (four doubles at `at`) * w. Vectors are passed by reference: by value their calling
// convention would differ between the plain and the avx2 build of the kernel.
[[gnu::always_inline]] inline void accumulate(Vec4& acc, const double* at, double w) {
  Vec4 x;
  std::memcpy(&x, at, sizeof(x));
  acc = acc + x * w;
}

// How many groups of 8 lanes run side by side, to hide the latency of each lane's additions.
constexpr std::size_t kGroups = 4;

// Groups whose 8 lanes share one tap set and whose inputs lie one period apart: `rows` holds
// the block's input transposed (row r = the 8 lanes' r-th sample), so tap j of a group is one
// row, multiplied by one weight. Each lane still adds its products in tap order.
[[gnu::always_inline]] inline void uniform_groups_body(const double* rows,
                                                       const std::int64_t* first_row,
                                                       const TapSet* const* taps, double* acc) {
  static_assert(kGroups == 4);
  // Named accumulators, so that all eight chains stay in registers.
  Vec4 a0 = {}, b0 = {}, a1 = {}, b1 = {}, a2 = {}, b2 = {}, a3 = {}, b3 = {};
  const double* r0 = rows + static_cast<std::size_t>(first_row[0]) * kLanes;
  const double* r1 = rows + static_cast<std::size_t>(first_row[1]) * kLanes;
  const double* r2 = rows + static_cast<std::size_t>(first_row[2]) * kLanes;
  const double* r3 = rows + static_cast<std::size_t>(first_row[3]) * kLanes;
  const double* w0 = taps[0]->w.data();
  const double* w1 = taps[1]->w.data();
  const double* w2 = taps[2]->w.data();
  const double* w3 = taps[3]->w.data();
  for (std::size_t j = 0; j < kTaps; ++j) {
    const std::size_t row = j * kLanes;
    accumulate(a0, r0 + row, w0[j]);
    accumulate(b0, r0 + row + 4, w0[j]);
    accumulate(a1, r1 + row, w1[j]);
    accumulate(b1, r1 + row + 4, w1[j]);
    accumulate(a2, r2 + row, w2[j]);
    accumulate(b2, r2 + row + 4, w2[j]);
    accumulate(a3, r3 + row, w3[j]);
    accumulate(b3, r3 + row + 4, w3[j]);
  }
  const Vec4 all[] = {a0, b0, a1, b1, a2, b2, a3, b3};
  std::memcpy(acc, all, sizeof(all));
}

void uniform_groups(const double* rows, const std::int64_t* first_row, const TapSet* const* taps,
                    double* acc) {
  uniform_groups_body(rows, first_row, taps, acc);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void uniform_groups_avx2(const double* rows,
                                                         const std::int64_t* first_row,
                                                         const TapSet* const* taps, double* acc) {
  uniform_groups_body(rows, first_row, taps, acc);
}
#endif

// Computes the interior output samples [begin, end). Runtime worker thread (the caller's).
class InteriorResampler {
 public:
  InteriorResampler(std::span<const float> input, const Ratio& ratio, std::span<float> out)
      : x_(input), ratio_(ratio), out_(out), cache_(ratio.cutoff) {}

  void run(std::uint64_t begin, std::uint64_t end) {
    std::uint64_t i = begin;
    if (const std::optional<Period> period = period_for_ratio()) {
      rows_.resize((period->inputs + kTaps + 2) * kLanes);
      for (; i + kLanes * period->outputs <= end; i += kLanes * period->outputs) {
        periodic_block(i, *period);
      }
    }
    for (; i + kLanes <= end; i += kLanes) {
      std::array<std::uint64_t, kLanes> lanes;
      for (std::size_t l = 0; l < kLanes; ++l) {
        lanes[l] = i + l;
      }
      general_group(lanes);
    }
    for (; i < end; ++i) {
      out_[i] = output_sample(x_, ratio_, i);
    }
  }

  void set_period(std::optional<Period> period) { period_ = period; }

 private:
  std::optional<Period> period_for_ratio() const { return period_; }

  // Eight interior outputs anywhere, each with its own taps.
  void general_group(const std::array<std::uint64_t, kLanes>& lanes) {
    std::array<const float*, kLanes> x{};
    std::array<const TapSet*, kLanes> taps{};
    cache_.make_room(kLanes);
    for (std::size_t l = 0; l < kLanes; ++l) {
      const double t = static_cast<double>(lanes[l]) * ratio_.step;
      const double whole = std::floor(t);
      x[l] = x_.data() + (static_cast<std::int64_t>(whole) - kHalfTaps);
      taps[l] = &cache_.get(t - whole);
    }
    float result[kLanes];
#if defined(__x86_64__)
    if (use_avx2()) {
      interior_block_avx2(x.data(), taps.data(), result);
    } else {
      interior_block(x.data(), taps.data(), result);
    }
#else
    interior_block(x.data(), taps.data(), result);
#endif
    for (std::size_t l = 0; l < kLanes; ++l) {
      out_[lanes[l]] = result[l];
    }
  }

  // Outputs [i0, i0 + 8 * period.outputs): lane l takes the l-th period, so the outputs of one
  // phase in all 8 lanes usually share their fractional position and hence their taps.
  void periodic_block(std::uint64_t i0, const Period& period) {
    const auto n = static_cast<std::int64_t>(x_.size());
    const std::int64_t base0 = base_of(i0);
    const std::int64_t origin = base0 - kHalfTaps;  // >= 0: i0 is interior
    const std::int64_t span =
        base_of(i0 + period.outputs - 1) - base0 + static_cast<std::int64_t>(kTaps);
    const auto row_count =
        std::min<std::int64_t>(span, static_cast<std::int64_t>(rows_.size() / kLanes));
    // Row by row, so the writes are sequential; samples past the end (never used by a group
    // that qualifies below) are zero.
    std::array<const float*, kLanes> lane_start{};
    std::array<std::int64_t, kLanes> lane_rows{};
    for (std::size_t l = 0; l < kLanes; ++l) {
      const std::int64_t start = origin + static_cast<std::int64_t>(l * period.inputs);
      lane_start[l] = x_.data() + std::min(start, n);
      lane_rows[l] = std::clamp<std::int64_t>(n - start, 0, row_count);
    }
    const std::int64_t full_rows = *std::min_element(lane_rows.begin(), lane_rows.end());
    double* row = rows_.data();
    for (std::int64_t r = 0; r < full_rows; ++r, row += kLanes) {
      for (std::size_t l = 0; l < kLanes; ++l) {
        row[l] = static_cast<double>(lane_start[l][r]);
      }
    }
    for (std::int64_t r = full_rows; r < row_count; ++r, row += kLanes) {
      for (std::size_t l = 0; l < kLanes; ++l) {
        row[l] = r < lane_rows[l] ? static_cast<double>(lane_start[l][r]) : 0.0;
      }
    }

    std::size_t pending = 0;
    std::array<std::int64_t, kGroups> first_row{};
    std::array<const TapSet*, kGroups> taps{};
    std::array<std::uint64_t, kGroups> phase{};
    auto flush = [&] {
      for (std::size_t g = pending; g < kGroups; ++g) {  // pad with copies of the first
        first_row[g] = first_row[0];
        taps[g] = taps[0];
      }
      double acc[kGroups * kLanes];
#if defined(__x86_64__)
      if (use_avx2()) {
        uniform_groups_avx2(rows_.data(), first_row.data(), taps.data(), acc);
      } else {
        uniform_groups(rows_.data(), first_row.data(), taps.data(), acc);
      }
#else
      uniform_groups(rows_.data(), first_row.data(), taps.data(), acc);
#endif
      for (std::size_t g = 0; g < pending; ++g) {
        for (std::size_t l = 0; l < kLanes; ++l) {
          out_[i0 + phase[g] + l * period.outputs] = normalise(acc[g * kLanes + l], taps[g]->wsum);
        }
      }
      pending = 0;
    };

    for (std::uint64_t b = 0; b < period.outputs; ++b) {
      if (pending == 0) {
        cache_.make_room(kGroups);
      }
      // The lanes qualify when each sits exactly one period of input after the previous one
      // and at exactly the same fractional position; rounding of the positions can break
      // this now and then, and such a phase takes the general path.
      const double t0 = static_cast<double>(i0 + b) * ratio_.step;
      const double whole0 = std::floor(t0);
      const double fraction = t0 - whole0;
      const auto lane0_base = static_cast<std::int64_t>(whole0);
      auto lane_fits = [&](std::size_t l, double t) {
        const double whole = std::floor(t);
        return static_cast<std::int64_t>(whole) ==
                   lane0_base + static_cast<std::int64_t>(l * period.inputs) &&
               std::bit_cast<std::uint64_t>(t - whole) == std::bit_cast<std::uint64_t>(fraction);
      };
      bool uniform = true;
      if (!period.exact) {
        // Lane l's exact position is t0's exact one plus l periods, each a whole number of
        // inputs plus the same tiny error of the rounded step. Within one binade whole numbers
        // sit on the rounding grid, so lane l rounds to l periods plus the rounding of t0's
        // exact position moved by l errors: monotone in l. If the last lane lands exactly 7
        // periods after the first, every lane between does too; only lanes in another binade
        // need checking one by one.
        const double t7 = static_cast<double>(i0 + b + (kLanes - 1) * period.outputs) * ratio_.step;
        uniform = lane_fits(kLanes - 1, t7);
        if (uniform && std::ilogb(t0) != std::ilogb(t7)) {
          for (std::size_t l = 1; l + 1 < kLanes && uniform; ++l) {
            uniform = lane_fits(l, static_cast<double>(i0 + b + l * period.outputs) * ratio_.step);
          }
        }
      }
      if (!uniform || lane0_base - base0 + static_cast<std::int64_t>(kTaps) > row_count) {
        // The general path may make room in the cache, which the pending groups point into.
        if (pending > 0) {
          flush();
        }
        std::array<std::uint64_t, kLanes> lanes;
        for (std::size_t l = 0; l < kLanes; ++l) {
          lanes[l] = i0 + b + l * period.outputs;
        }
        general_group(lanes);
        continue;
      }
      first_row[pending] = lane0_base - base0;
      taps[pending] = &cache_.get(fraction);
      phase[pending] = b;
      if (++pending == kGroups) {
        flush();
      }
    }
    if (pending > 0) {
      flush();
    }
  }

  std::int64_t base_of(std::uint64_t i) const {
    return saturate_i64(std::floor(static_cast<double>(i) * ratio_.step));
  }

  std::span<const float> x_;
  const Ratio& ratio_;
  std::span<float> out_;
  TapCache cache_;
  std::optional<Period> period_;
  std::vector<double> rows_;
};

}  // namespace

std::vector<float> resample_to_16k_reference(std::span<const float> input, std::uint32_t rate) {
  if (rate == kTranscriptionRate) {
    return {input.begin(), input.end()};
  }
  const Ratio r = ratio_for(input.size(), rate);
  std::vector<float> out(r.output_length);
  for (std::uint64_t i = 0; i < r.output_length; ++i) {
    out[i] = output_sample(input, r, i);
  }
  return out;
}

float resample_to_16k_reference_at(std::span<const float> input, std::uint32_t rate,
                                   std::uint64_t index) {
  return output_sample(input, ratio_for(input.size(), rate), index);
}

std::vector<float> resample_to_16k(std::span<const float> input, std::uint32_t rate) {
  if (rate == kTranscriptionRate) {
    return {input.begin(), input.end()};
  }
  const Ratio r = ratio_for(input.size(), rate);
  const std::uint64_t m = r.output_length;
  std::vector<float> out(m);
  const auto n = static_cast<std::int64_t>(input.size());

  // An output sample is interior when all 49 of its taps fall inside the recording. Its
  // position t is then at least 24, and for t >= 16 the difference k - t of the definition is
  // exact: both are multiples of t's unit in the last place, and |k - t| < 25 needs no more
  // than 53 bits of them. So k - t equals j - (t - floor(t)), the weights depend only on the
  // bits of the fractional part, and the cached ones are the very same numbers. Outputs near
  // either end, with taps skipped, are computed as defined.
  auto interior = [&](std::uint64_t i) {
    const std::int64_t base = saturate_i64(std::floor(static_cast<double>(i) * r.step));
    return base >= kHalfTaps && base + kHalfTaps < n;
  };
  std::uint64_t begin = 0;
  while (begin < m && !interior(begin)) {
    out[begin] = output_sample(input, r, begin);
    ++begin;
  }
  std::uint64_t end = m;
  while (end > begin && !interior(end - 1)) {
    --end;
    out[end] = output_sample(input, r, end);
  }

  InteriorResampler interior_part(input, r, out);
  interior_part.set_period(period_for(rate));
  interior_part.run(begin, end);
  return out;
}

}  // namespace sayloom::audio
