// The conversion engine: target size, scaling, the JPEG object with its
// quality, the atomic write of the JPEG file and the JFIF density stamp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <vector>

#include "platform/Bitmap.h"
#include "convert/MetadataCopy.h"
#include "convert/OutputFile.h"
#include "platform/Jpeg.h"

namespace vx {

// Target size for a reduction of p percent: the larger side is scaled by
// p / 100 (truncated), the other side follows the proportion with integer
// division. 640 x 480 at 4 gives 25 x 18; 1 x 3 at 50 gives 0 x 1.
TSize ComputeTargetSize(int width, int height, int percent);

// The size the reduction label shows: both sides scaled independently,
// "W x H pixels" (640 x 480 at 4 shows "25 x 19 pixels").
std::string TargetSizeLabel(int width, int height, int percent);

// Copies the source, stretch-draws it at the target size (one source pixel
// per target pixel, no averaging) and wraps the result in a JPEG object with
// the given quality. Nothing is encoded yet.
std::unique_ptr<TJPEGImage> BuildJpeg(const TGraphic& source, int percent, int quality);
// The same for a working picture the caller gives up: its pixels are read
// in place of the copy and, at a reduction that keeps the size (where the
// stretch copies every pixel), become the JPEG object's picture as they are.
std::unique_ptr<TJPEGImage> BuildJpeg(TBitmap&& source, int percent, int quality);

// Encodes the JPEG into memory, stamps the resolution into the encoded
// bytes and writes them to fileName once, through WriteOutputFile
// (convert/OutputFile.h): the file on disk is complete and stamped from its
// first byte, and a failure never leaves a truncated file nor destroys the
// file being replaced. An empty picture (reduction 0) raises an error and
// writes nothing.
void WriteStampedJpegFile(TJPEGImage& jpeg, std::uint16_t dpi, const std::string& fileName);

// The 24-bit working picture of a loaded graphic: a bitmap converted to 24
// bits, any other graphic drawn at (0, 0) onto a white 24-bit bitmap of its size,
// with the graphic's Metadata.
TBitmap MakeWorkingBitmap(const TGraphic& graphic);

// What Save does, for the main window and veloximag-cli convert alike:
// BuildJpeg, then shown (when given) receives the JPEG before anything is
// written (the main window shows it in its right pane, also when the write
// then fails), then the stamped write. Returns the JPEG object.
// What Save carries over from the opened file. Its ICC profile, when it is
// not sRGB, has the pixels converted to sRGB (as the command line and the
// batch do by default); with Keep its EXIF, IPTC and XMP are copied,
// rewritten for the saved picture. Blocks left out are told in Warnings.
// The default (no blocks) writes exactly what Save wrote before.
struct TSaveMetadata {
    TPictureMetadata Source;
    bool Keep = false;
    std::vector<std::string>* Warnings = nullptr;  // French, when given
    TJpegEncoder Encoder = TJpegEncoder::Standard;  // the encoder the bytes are written with
};

std::unique_ptr<TJPEGImage> SaveConvertedJpeg(const TGraphic& working, int percent, int quality, int dpi,
                                              const std::string& fileName,
                                              const std::function<void(const TJPEGImage&)>& shown = {},
                                              const TSaveMetadata& metadata = {});
// The same with a working picture the caller gives up (BuildJpeg(TBitmap&&)):
// at most two pictures' pixels are alive at any moment, one at full size.
std::unique_ptr<TJPEGImage> SaveConvertedJpeg(TBitmap&& working, int percent, int quality, int dpi,
                                              const std::string& fileName,
                                              const std::function<void(const TJPEGImage&)>& shown = {},
                                              const TSaveMetadata& metadata = {});

// Message of the error raised when the reduction leaves no pixels to save.
extern const char* const EmptyConversionMessage;

}  // namespace vx
