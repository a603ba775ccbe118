// The main window's colour-on-colour stretch: every target pixel takes one
// source pixel, (x * source width / target width, y * source height /
// target height), with no averaging.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"

namespace vx {

// A 24-bit picture of width x height stretched from a 24-bit source; an
// empty source or target gives a white bitmap of the target size.
TBitmap StretchPicture(const TBitmap& source, int width, int height);

// The same one row at a time, for rows that come in bands: the source row
// of target row y, and the target row made from that source row.
class TStretchRows {
public:
    TStretchRows(int sourceWidth, int sourceHeight, int width, int height);
    int SourceRow(int y) const { return int(std::int64_t(y) * sourceHeight_ / height_); }
    void Row(const std::uint8_t* source, std::uint8_t* target) const;

private:
    int sourceHeight_;
    int height_;
    std::vector<int> columns_;  // source column of every target column
};

}  // namespace vx
