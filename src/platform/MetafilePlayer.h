// Playback of Windows metafile (WMF) and enhanced metafile (EMF) records
// onto a bitmap canvas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Canvas.h"

namespace vx {

struct TMetafileHeaderInfo {
    bool Enhanced = false;
    int Width = 0;   // pixels at 96 dots per inch
    int Height = 0;
};

// Validates the header of a WMF (placeable or plain) or EMF file and reports
// its size; false when the data is not a metafile.
bool ReadMetafileHeader(const std::uint8_t* data, std::size_t size, TMetafileHeaderInfo& info);
// The same, raising EInvalidGraphic "Métafichier non valide" with what is
// refused. A file whose first record is an EMF header is judged as an EMF,
// any other as a WMF.
TMetafileHeaderInfo ReadMetafileInfo(const std::uint8_t* data, std::size_t size);

// Plays the records into rect on the canvas, scaling the picture's frame to it.
// Unknown records are skipped, and so is a record whose content does not fit
// its declared size; a record whose size is zero or runs past the end of the
// data ends the playback, as do the limits on records and drawing work.
void PlayMetafile(TCanvas& canvas, const TRect& rect, const std::uint8_t* data, std::size_t size, bool enhanced);

}  // namespace vx
