// The batch run's resampler: a box average by a factor.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Bitmap.h"

namespace vx {

// Box-average resampling by factor (0..1, values outside are clamped): the
// target gets round(side * factor) pixels a side (halves to even, at least
// 1), every target pixel is the average of a block of source pixels with the
// same step SW / TW for rows and columns. Source is switched to 24 bits for
// the work and given its pixel format back; target becomes 24 bits.
void ResampleBitmap(TBitmap& source, TBitmap& target, double factor);

// The same average one target row at a time, for rows that come in bands:
// target row r is the average over source rows FirstRow(r) to FirstRow(r) +
// RowCount(r) - 1, which never go back up as r grows (consecutive rows may
// share their last source row).
class TBoxRows {
public:
    TBoxRows(int sourceWidth, int sourceHeight, double factor);
    ~TBoxRows();
    TBoxRows(const TBoxRows&) = delete;
    TBoxRows& operator=(const TBoxRows&) = delete;
    int Width() const { return tw_; }
    int Height() const { return th_; }
    int FirstRow(int row) const;
    int RowCount(int row) const;
    int MostRows() const;  // the largest RowCount
    // lines: the RowCount(row) source rows; out: Width() * 3 bytes.
    void Row(int row, const std::uint8_t* const* lines, std::uint8_t* out);

    struct TPlan;

private:
    int sw_, sh_, tw_ = 1, th_ = 1;
    std::unique_ptr<TPlan> plan_;
};

}  // namespace vx
