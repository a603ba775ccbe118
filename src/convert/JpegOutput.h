// From the working picture to the final JPEG bytes, with every choice the
// user has over the output: size and resampler, encoder options, a maximum
// file size, metadata and the JFIF resolution. The defaults give exactly the
// bytes each path writes without options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/MetadataCopy.h"
#include "convert/scale/Scale.h"
#include "platform/Bitmap.h"
#include "platform/Graphics.h"
#include "platform/Jpeg.h"

namespace vx {

struct TJpegOutputOptions {
    int Quality = 80;  // 0..100; with MaxBytes or MaxDistance, the highest quality the search may choose
    bool Progressive = false;
    bool Optimize = false;
    TChromaSubsampling Subsampling = TChromaSubsampling::cs420;
    TJpegEncoder Encoder = TJpegEncoder::Standard;
    std::uint64_t MaxBytes = 0;  // > 0: the target-size search
    // > 0: the perceptual target, the lowest quality up to Quality whose
    // file keeps within this distance (with MaxBytes, below the quality the
    // size allows: the smaller file wins).
    double MaxDistance = 0;
    bool Measure = false;  // give the output's distance (a decode and a comparison)
    TResizeOptions Resize;
    TResampler Resampler = TResampler::Default;
    TMetadataOptions Metadata;
    // >= 0: the JFIF header says this many dots per inch (the convert path's
    // stamp, 0..65535); -1 leaves the encoder's units 0 and 1:1 (the batch run).
    int Dpi = -1;
};

// A picture ready to encode: scaled, converted to sRGB when asked, with the
// encoder settings and the metadata blocks. Encoding it again at another
// quality (a size estimate, the search) reuses all of that.
struct TPreparedJpeg {
    TBitmap Picture;
    TJpegEncodeSettings Settings;
    std::vector<std::string> Warnings;  // metadata left out, profile not applied (French)
};

// Scales the working picture for the path and prepares the metadata. The
// picture is taken by value: a caller that moves it in lets it go once scaled.
TPreparedJpeg PrepareJpeg(TBitmap working, const TPictureMetadata& metadata, const TJpegOutputOptions& options,
                          TScalingPath path);
// The same for a picture already scaled.
TPreparedJpeg PrepareScaledJpeg(TBitmap scaled, const TPictureMetadata& metadata, const TJpegOutputOptions& options);
// The encoder settings and metadata blocks alone, for a picture of this
// size that is encoded row by row (no colour conversion: the pixels are not
// there). The Picture stays empty.
TPreparedJpeg PrepareJpegSettings(int width, int height, const TPictureMetadata& metadata,
                                  const TJpegOutputOptions& options);

struct TJpegOutput {
    std::vector<std::uint8_t> Bytes;  // the whole file, JFIF density included
    int Quality = 0;                  // the quality encoded
    int Width = 0;
    int Height = 0;
    int Encodings = 0;
    std::vector<std::string> Warnings;
    // With Measure or MaxDistance: the distance of the file (Distance >= 0),
    // measured on a reduced copy when DistanceReduced.
    double Distance = -1;
    bool DistanceReduced = false;
    // The bytes went to the pipeline's Write as they were made (Bytes is
    // empty); WrittenBytes of them.
    bool Written = false;
    std::uint64_t WrittenBytes = 0;
    std::uint64_t Size() const { return Written ? WrittenBytes : std::uint64_t(Bytes.size()); }
};

// Encodes a prepared picture at options.Quality, or with the target-size
// search when options.MaxBytes > 0 (ETargetSizeError when nothing fits),
// and the perceptual target when options.MaxDistance > 0
// (ETargetDistanceError when even the ceiling is too far).
// An empty picture (a reduction that leaves no pixels) raises
// Exception(EmptyConversionMessage).
TJpegOutput EncodePreparedJpeg(const TPreparedJpeg& prepared, const TJpegOutputOptions& options);

// PrepareJpeg then EncodePreparedJpeg: what `convert` and the batch run call
// for one picture. Nothing is written; the caller writes Bytes.
TJpegOutput BuildOutputJpeg(TBitmap working, const TPictureMetadata& metadata, const TJpegOutputOptions& options,
                            TScalingPath path);

}  // namespace vx
