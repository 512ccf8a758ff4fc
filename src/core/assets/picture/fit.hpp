#pragma once
// Fitting a picture within a square of a given side.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/assets/picture/picture.hpp"

namespace zazuv::assets {

struct FitSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FitSize&) const = default;
};

// Unchanged when the longer side is at most `limit`; else each side
// round(limit * side / longer), at least 1.
FitSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t limit);
// The pixels scaled to exactly that size with a Catmull-Rom filter.
Pixels scale_to(const Pixels& in, FitSize size);

// The same filter for 8-bit pixels without alpha, taking the picture a row
// at a time from the top and handing each row of the result out as soon as
// the rows it needs are in, so that scaling can go on while the rows are
// still being decoded. Each output pixel is the Catmull-Rom weighted sum
// of the input pixels under the filter stretched to the scale (edges
// clamped), as scale_to makes it, but for rounding: the two differ by a
// level at most here and there.
//
// A scaler may make only the output columns [first_column, end_column) of
// each row, so that several can share the work of one picture, and only the
// output rows [first_row, end_row): it then takes the input rows from
// rows_in_for(...).first on, the ones those rows need, so that each part of
// the picture can be decoded on its own.
class RowScaler {
 public:
  RowScaler(std::uint32_t in_width, std::uint32_t in_height, FitSize out, int channels);
  RowScaler(std::uint32_t in_width, std::uint32_t in_height, FitSize out, int channels, std::uint32_t first_column,
            std::uint32_t end_column);
  RowScaler(std::uint32_t in_width, std::uint32_t in_height, FitSize out, int channels, std::uint32_t first_column,
            std::uint32_t end_column, std::uint32_t first_row, std::uint32_t end_row);

  // The input rows [first, second) that the output rows [first_row,
  // end_row) are made of, for a picture in_height rows high scaled to
  // out_height.
  static std::pair<std::uint32_t, std::uint32_t> rows_in_for(std::uint32_t in_height, std::uint32_t out_height,
                                                             std::uint32_t first_row, std::uint32_t end_row);

  // The next input row (in_width * channels bytes), from the first one the
  // scaler's rows need. Returns the number of
  // output rows that it completed; each is then at out_row(i) for the
  // output row numbers i from rows_out() - returned to rows_out() - 1,
  // (end_column - first_column) * channels bytes each, valid until the next
  // push.
  std::uint32_t push(const std::uint8_t* row);
  std::uint32_t rows_out() const { return next_out_; }
  const std::uint8_t* out_row(std::uint32_t i) const;

 private:
  struct Taps {
    std::vector<std::uint32_t> first;  // per output position, the first input index
    std::vector<std::uint32_t> count;
    std::vector<float> weights;        // count[i] weights from offset[i]
    std::vector<std::uint32_t> offset;
  };
  static Taps taps_for(std::uint32_t in, std::uint32_t out);

  std::uint32_t in_w_;
  FitSize out_;
  std::uint32_t width_;                // output columns made
  int channels_;
  Taps cols_, rows_;
  std::uint32_t rows_in_ = 0;          // the input row that comes next
  std::uint32_t next_out_ = 0;
  std::uint32_t end_out_ = 0;
  std::uint32_t ring_;                 // input rows kept, scaled across
  std::vector<float> ring_rows_;       // ring_ rows of out_.width * channels
  std::uint32_t fixed_taps_ = 0;       // taps for every output column, when few
  std::vector<float> fixed_weights_;   // out_.width * fixed_taps_
  bool avx2_ = false;                  // three channels, fixed taps, and the processor has AVX2
  std::vector<float> row_f_;           // the input row being taken, as floats (four a pixel with avx2_)
  std::vector<const float*> down_;     // the rows an output row is summed from
  std::vector<float> sum_;             // an output row being summed
  std::vector<std::uint8_t> done_;     // the output rows made by the last push
  std::uint32_t done_first_ = 0;
};

}  // namespace zazuv::assets
