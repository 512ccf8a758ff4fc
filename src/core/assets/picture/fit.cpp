#include "core/assets/picture/fit.hpp"

#include <stb_image_resize.h>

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
    : in_w_(in_width), out_(out), width_(end_column - first_column), channels_(channels),
      cols_(taps_for(in_width, out.width)), rows_(taps_for(in_height, out.height)) {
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
  row_f_.assign(static_cast<std::size_t>(in_w_ + taps) * channels_, 0.0f);
  sum_.resize(static_cast<std::size_t>(width_) * channels_);
}

std::uint32_t RowScaler::push(const std::uint8_t* row) {
  const std::uint32_t r = rows_in_++;
  const std::size_t stride = static_cast<std::size_t>(width_) * channels_;
  // Across first: the row at its new width, into the ring.
  float* across = ring_rows_.data() + (r % ring_) * stride;
  const std::size_t in_stride = static_cast<std::size_t>(in_w_) * channels_;
  to_floats(row, in_stride, row_f_.data());
  if (fixed_taps_ != 0) {
    kAcross3[fixed_taps_ - 1](row_f_.data(), cols_.first.data(), fixed_weights_.data(), width_, across);
  } else {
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
  while (next_out_ < out_.height && rows_.first[next_out_] + rows_.count[next_out_] - 1 <= r) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const float* w = rows_.weights.data() + rows_.offset[next_out_];
    for (std::uint32_t k = 0; k < rows_.count[next_out_]; ++k) {
      const float* src = ring_rows_.data() + ((rows_.first[next_out_] + k) % ring_) * stride;
      add_scaled(sum.data(), src, w[k], stride);
    }
    const std::size_t at = done_.size();
    done_.resize(at + stride);
    to_bytes(sum.data(), stride, done_.data() + at);
    ++next_out_;
  }
  return next_out_ - done_first_;
}

const std::uint8_t* RowScaler::out_row(std::uint32_t i) const {
  return done_.data() + static_cast<std::size_t>(i - done_first_) * width_ * channels_;
}

}  // namespace zazuv::assets
