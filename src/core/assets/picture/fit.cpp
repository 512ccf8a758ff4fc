#include "core/assets/picture/fit.hpp"

#include <stb_image_resize.h>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace zazuv::assets {

FitSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t limit) {
  const std::uint32_t longer = std::max(width, height);
  if (longer <= limit) return {width, height};
  auto side = [&](std::uint32_t s) {
    const double v = std::round(static_cast<double>(limit) * s / longer);
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
  };
  return {side(width), side(height)};
}

Pixels scale_to(const Pixels& in, FitSize size) {
  Pixels out;
  out.width = size.width;
  out.height = size.height;
  out.channels = in.channels;
  out.data.resize(static_cast<std::size_t>(size.width) * size.height * in.channels);
  stbir_resize_uint8_generic(in.data.data(), static_cast<int>(in.width), static_cast<int>(in.height), 0,
                             out.data.data(), static_cast<int>(size.width), static_cast<int>(size.height), 0,
                             in.channels, in.has_alpha() ? 3 : STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                             STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

}  // namespace zazuv::assets

namespace zazuv::assets {

namespace {

// The Catmull-Rom cubic, as the scaler in scale_to has it.
float catmull_rom(float x) {
  x = x < 0 ? -x : x;
  if (x < 1.0f) return 1.0f - x * x * (2.5f - 1.5f * x);
  if (x < 2.0f) return 2.0f - x * (4.0f - x * (2.5f - 0.5f * x));
  return 0.0f;
}

// Across a row of three channels with `N` taps for every output pixel
// (the unused ones weigh nothing): a fixed count lets the loop unroll, and
// the output pixels' sums overlap in the processor.
template <int N>
void across3_fixed(const float* row, const std::uint32_t* first, const float* weights, std::uint32_t width,
                   float* out) {
  for (std::uint32_t o = 0; o < width; ++o) {
    const float* in = row + static_cast<std::size_t>(first[o]) * 3;
    const float* w = weights + static_cast<std::size_t>(o) * N;
    float a0 = 0, a1 = 0, a2 = 0;
    for (int k = 0; k < N; ++k) {
      a0 += w[k] * in[k * 3];
      a1 += w[k] * in[k * 3 + 1];
      a2 += w[k] * in[k * 3 + 2];
    }
    out[static_cast<std::size_t>(o) * 3] = a0;
    out[static_cast<std::size_t>(o) * 3 + 1] = a1;
    out[static_cast<std::size_t>(o) * 3 + 2] = a2;
  }
}

using Across3 = void (*)(const float*, const std::uint32_t*, const float*, std::uint32_t, float*);
constexpr int kMaxFixedTaps = 12;
template <std::size_t... I>
constexpr std::array<Across3, sizeof...(I)> across3_table(std::index_sequence<I...>) {
  return {&across3_fixed<static_cast<int>(I) + 1>...};
}
constexpr auto kAcross3 = across3_table(std::make_index_sequence<kMaxFixedTaps>{});

__attribute__((target_clones("avx2", "default"))) void to_floats(const std::uint8_t* in, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

__attribute__((target_clones("avx2", "default"))) void add_scaled(float* sum, const float* src, float w,
                                                                 std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sum[i] += w * src[i];
}

__attribute__((target_clones("avx2", "default"))) void to_bytes(const float* sum, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = std::min(std::max(sum[i], 0.0f), 255.0f);
    out[i] = static_cast<std::uint8_t>(static_cast<int>(v + 0.5f));
  }
}

// The same three steps with AVX2 where the processor has it, each exactly
// as the plain loops compute it (products summed in the same order, no
// fused multiply-add), so that the result does not depend on the machine.
// A pixel's three channels are summed in one four-lane register: the input
// row is widened to four floats a pixel, the fourth lane carrying whatever
// follows, which no output keeps.
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// `n` RGB pixels as four floats each.
__attribute__((target("avx2"))) void to_floats4(const std::uint8_t* in, std::size_t n, float* out) {
  // The shuffle reads eight bytes for two pixels; the last few pixels go
  // one by one so that no read passes the row's end.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 2) {
    const __m128i two = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i * 3)), spread);
    _mm256_storeu_ps(out + i * 4, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(two)));
  }
  for (; i < n; ++i)
    _mm_storeu_ps(out + i * 4, _mm_setr_ps(in[i * 3], in[i * 3 + 1], in[i * 3 + 2], 0.0f));
}

// `N` taps for every output pixel, as across3_fixed. Two pixels at a time:
// each one's sum is a chain of N additions, and two chains overlap.
template <int N>
__attribute__((target("avx2"))) void across3_avx2(const float* row4, const std::uint32_t* first, const float* weights,
                                                  std::uint32_t width, float* out) {
  std::uint32_t o = 0;
  // The fourth lane of each store falls on the next pixel's first channel,
  // written after it; the last pixel is stored by its three channels alone.
  for (; o + 2 < width; o += 2) {
    const float* in0 = row4 + static_cast<std::size_t>(first[o]) * 4;
    const float* in1 = row4 + static_cast<std::size_t>(first[o + 1]) * 4;
    const float* w = weights + static_cast<std::size_t>(o) * N;
    __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
    for (int k = 0; k < N; ++k) {
      acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(in0 + k * 4)));
      acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_set1_ps(w[N + k]), _mm_loadu_ps(in1 + k * 4)));
    }
    _mm_storeu_ps(out + static_cast<std::size_t>(o) * 3, acc0);
    _mm_storeu_ps(out + static_cast<std::size_t>(o) * 3 + 3, acc1);
  }
  for (; o < width; ++o) {
    const float* in = row4 + static_cast<std::size_t>(first[o]) * 4;
    const float* w = weights + static_cast<std::size_t>(o) * N;
    __m128 acc = _mm_setzero_ps();
    for (int k = 0; k < N; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(in + k * 4)));
    alignas(16) float sum[4];
    _mm_store_ps(sum, acc);
    std::copy_n(sum, 3, out + static_cast<std::size_t>(o) * 3);
  }
}

template <std::size_t... I>
constexpr std::array<Across3, sizeof...(I)> across3_avx2_table(std::index_sequence<I...>) {
  return {&across3_avx2<static_cast<int>(I) + 1>...};
}
constexpr auto kAcross3Avx2 = across3_avx2_table(std::make_index_sequence<kMaxFixedTaps>{});

// One output row of bytes: the rows `src` weighed by `w`, summed, rounded
// and clamped as to_bytes does. Four runs of eight at a time, so that their
// chains of additions overlap.
__attribute__((target("avx2"))) inline __m128i levels_of(__m256 sum) {
  // max and min keep the second operand for a tie, as std::max and
  // std::min keep the first: the same value either way.
  const __m256 v = _mm256_add_ps(_mm256_min_ps(_mm256_max_ps(sum, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)),
                                 _mm256_set1_ps(0.5f));
  const __m256i levels = _mm256_cvttps_epi32(v);
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(levels), _mm256_extracti128_si256(levels, 1));
  return _mm_packus_epi16(words, words);
}

__attribute__((target("avx2"))) void down_to_bytes_avx2(const float* const* src, const float* w, std::uint32_t count,
                                                        std::size_t n, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    for (std::uint32_t k = 0; k < count; ++k) {
      const __m256 wk = _mm256_set1_ps(w[k]);
      const float* r = src[k] + i;
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(wk, _mm256_loadu_ps(r)));
      s1 = _mm256_add_ps(s1, _mm256_mul_ps(wk, _mm256_loadu_ps(r + 8)));
      s2 = _mm256_add_ps(s2, _mm256_mul_ps(wk, _mm256_loadu_ps(r + 16)));
      s3 = _mm256_add_ps(s3, _mm256_mul_ps(wk, _mm256_loadu_ps(r + 24)));
    }
    const __m128i lo = _mm_unpacklo_epi64(levels_of(s0), levels_of(s1));
    const __m128i hi = _mm_unpacklo_epi64(levels_of(s2), levels_of(s3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), hi);
  }
  for (; i + 8 <= n; i += 8) {
    __m256 sum = _mm256_setzero_ps();
    for (std::uint32_t k = 0; k < count; ++k)
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(w[k]), _mm256_loadu_ps(src[k] + i)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), levels_of(sum));
  }
  for (; i < n; ++i) {
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < count; ++k) sum += w[k] * src[k][i];
    const float v = std::min(std::max(sum, 0.0f), 255.0f);
    out[i] = static_cast<std::uint8_t>(static_cast<int>(v + 0.5f));
  }
}

}  // namespace

RowScaler::Taps RowScaler::taps_for(std::uint32_t in, std::uint32_t out) {
  Taps t;
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  const float scale = static_cast<float>(out) / static_cast<float>(in);
  // Shrinking stretches the filter over 1/scale input pixels a unit;
  // growing keeps it as it is.
  const float stretch = scale < 1.0f ? scale : 1.0f;
  const float radius = 2.0f / stretch;
  for (std::uint32_t o = 0; o < out; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) / scale;
    const long lo = static_cast<long>(std::floor(centre - radius));
    const long hi = static_cast<long>(std::ceil(centre + radius));
    t.offset[o] = static_cast<std::uint32_t>(t.weights.size());
    // Taps past an edge fall on the edge pixel: they are summed into it.
    const long first = std::max(0L, lo);
    const long last = std::min(static_cast<long>(in) - 1, hi);
    t.first[o] = static_cast<std::uint32_t>(first);
    t.count[o] = static_cast<std::uint32_t>(last - first + 1);
    t.weights.resize(t.weights.size() + t.count[o], 0.0f);
    float* w = t.weights.data() + t.offset[o];
    float sum = 0.0f;
    for (long i = lo; i <= hi; ++i) {
      const float v = catmull_rom((static_cast<float>(i) + 0.5f - centre) * stretch);
      if (v == 0.0f) continue;
      const long at = std::clamp(i, first, last);
      w[at - first] += v;
      sum += v;
    }
    if (sum != 0.0f)
      for (std::uint32_t k = 0; k < t.count[o]; ++k) w[k] /= sum;
  }
  return t;
}

RowScaler::RowScaler(std::uint32_t in_width, std::uint32_t in_height, FitSize out, int channels)
    : RowScaler(in_width, in_height, out, channels, 0, out.width) {}

RowScaler::RowScaler(std::uint32_t in_width, std::uint32_t in_height, FitSize out, int channels,
                     std::uint32_t first_column, std::uint32_t end_column)
    : RowScaler(in_width, in_height, out, channels, first_column, end_column, 0, out.height) {}

std::pair<std::uint32_t, std::uint32_t> RowScaler::rows_in_for(std::uint32_t in_height, std::uint32_t out_height,
                                                               std::uint32_t first_row, std::uint32_t end_row) {
  if (first_row >= end_row) return {0, 0};
  const Taps t = taps_for(in_height, out_height);
  // Each output row's taps start no earlier than the row above's.
  return {t.first[first_row], t.first[end_row - 1] + t.count[end_row - 1]};
}

RowScaler::RowScaler(std::uint32_t in_width, std::uint32_t in_height, FitSize out, int channels,
                     std::uint32_t first_column, std::uint32_t end_column, std::uint32_t first_row,
                     std::uint32_t end_row)
    : in_w_(in_width), out_(out), width_(end_column - first_column), channels_(channels),
      cols_(taps_for(in_width, out.width)), rows_(taps_for(in_height, out.height)),
      rows_in_(first_row < end_row ? rows_.first[first_row] : 0), next_out_(first_row), end_out_(end_row) {
  // Only the columns asked for: their taps move to the front.
  cols_.first.erase(cols_.first.begin(), cols_.first.begin() + first_column);
  cols_.count.erase(cols_.count.begin(), cols_.count.begin() + first_column);
  cols_.offset.erase(cols_.offset.begin(), cols_.offset.begin() + first_column);
  cols_.first.resize(width_);
  cols_.count.resize(width_);
  cols_.offset.resize(width_);
  std::uint32_t widest = 1;
  for (std::uint32_t c : rows_.count) widest = std::max(widest, c);
  ring_ = widest + 1;
  ring_rows_.resize(static_cast<std::size_t>(ring_) * width_ * channels_);
  std::uint32_t taps = 1;
  for (std::uint32_t c : cols_.count) taps = std::max(taps, c);
  if (channels_ == 3 && taps <= static_cast<std::uint32_t>(kMaxFixedTaps)) {
    fixed_taps_ = taps;
    fixed_weights_.assign(static_cast<std::size_t>(width_) * taps, 0.0f);
    for (std::uint32_t o = 0; o < width_; ++o)
      std::copy_n(cols_.weights.begin() + cols_.offset[o], cols_.count[o],
                  fixed_weights_.begin() + static_cast<std::size_t>(o) * taps);
  }
  // Room past the row's end for the taps that weigh nothing.
  avx2_ = channels_ == 3 && fixed_taps_ != 0 && has_avx2();
  row_f_.assign(static_cast<std::size_t>(in_w_ + taps) * (avx2_ ? 4 : channels_), 0.0f);
  sum_.resize(static_cast<std::size_t>(width_) * channels_);
}

std::uint32_t RowScaler::push(const std::uint8_t* row) {
  const std::uint32_t r = rows_in_++;
  const std::size_t stride = static_cast<std::size_t>(width_) * channels_;
  // Across first: the row at its new width, into the ring.
  float* across = ring_rows_.data() + (r % ring_) * stride;
  const std::size_t in_stride = static_cast<std::size_t>(in_w_) * channels_;
  if (avx2_) {
    to_floats4(row, in_w_, row_f_.data());
    kAcross3Avx2[fixed_taps_ - 1](row_f_.data(), cols_.first.data(), fixed_weights_.data(), width_, across);
  } else if (fixed_taps_ != 0) {
    to_floats(row, in_stride, row_f_.data());
    kAcross3[fixed_taps_ - 1](row_f_.data(), cols_.first.data(), fixed_weights_.data(), width_, across);
  } else {
    to_floats(row, in_stride, row_f_.data());
    for (std::uint32_t o = 0; o < width_; ++o) {
      const float* in = row_f_.data() + static_cast<std::size_t>(cols_.first[o]) * channels_;
      const float* w = cols_.weights.data() + cols_.offset[o];
      float acc[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < cols_.count[o]; ++k, in += channels_)
        for (int c = 0; c < channels_; ++c) acc[c] += w[k] * in[c];
      for (int c = 0; c < channels_; ++c) across[static_cast<std::size_t>(o) * channels_ + c] = acc[c];
    }
  }
  // Then down: every output row whose last input row is in.
  done_.clear();
  done_first_ = next_out_;
  std::vector<float>& sum = sum_;
  while (next_out_ < end_out_ && rows_.first[next_out_] + rows_.count[next_out_] - 1 <= r) {
    const float* w = rows_.weights.data() + rows_.offset[next_out_];
    const std::size_t at = done_.size();
    done_.resize(at + stride);
    if (avx2_) {
      down_.clear();
      for (std::uint32_t k = 0; k < rows_.count[next_out_]; ++k)
        down_.push_back(ring_rows_.data() + ((rows_.first[next_out_] + k) % ring_) * stride);
      down_to_bytes_avx2(down_.data(), w, rows_.count[next_out_], stride, done_.data() + at);
      ++next_out_;
      continue;
    }
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (std::uint32_t k = 0; k < rows_.count[next_out_]; ++k) {
      const float* src = ring_rows_.data() + ((rows_.first[next_out_] + k) % ring_) * stride;
      add_scaled(sum.data(), src, w[k], stride);
    }
    to_bytes(sum.data(), stride, done_.data() + at);
    ++next_out_;
  }
  return next_out_ - done_first_;
}

const std::uint8_t* RowScaler::out_row(std::uint32_t i) const {
  return done_.data() + static_cast<std::size_t>(i - done_first_) * width_ * channels_;
}

}  // namespace zazuv::assets
