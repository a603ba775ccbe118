#include "convert/JpegOutput.h"

#include <algorithm>

#include "convert/Engine.h"
#include "convert/TargetSize.h"

namespace vx {

TPreparedJpeg PrepareJpeg(TBitmap working, const TPictureMetadata& metadata, const TJpegOutputOptions& options,
                          TScalingPath path) {
    return PrepareScaledJpeg(ScalePicture(std::move(working), options.Resize, options.Resampler, path), metadata,
                             options);
}

TPreparedJpeg PrepareScaledJpeg(TBitmap scaled, const TPictureMetadata& metadata, const TJpegOutputOptions& options) {
    std::vector<std::string> warnings;
    // After scaling: the same colours on fewer pixels.
    ApplyIccMode(scaled, metadata.Icc, options.Metadata.Icc, warnings);
    TPreparedJpeg p = PrepareJpegSettings(scaled.Width(), scaled.Height(), metadata, options);
    warnings.insert(warnings.end(), p.Warnings.begin(), p.Warnings.end());
    p.Warnings = std::move(warnings);
    p.Picture = std::move(scaled);
    return p;
}

TPreparedJpeg PrepareJpegSettings(int width, int height, const TPictureMetadata& metadata,
                                  const TJpegOutputOptions& options) {
    TPreparedJpeg p;
    const int dpi = options.Dpi < 0 ? -1 : std::min(options.Dpi, 0xFFFF);
    TOutputMetadata blocks = PrepareOutputMetadata(metadata, options.Metadata, width, height, dpi, p.Warnings);
    TJpegEncodeSettings& s = p.Settings;
    s.Progressive = options.Progressive;
    s.OptimizeCoding = options.Optimize;
    s.Subsampling = options.Subsampling;
    s.Encoder = options.Encoder;
    if (dpi >= 0) {
        s.DensityUnit = 1;
        s.XDensity = s.YDensity = std::uint16_t(dpi);
    }
    s.Segments = std::move(blocks.Segments);
    s.IccProfile = std::move(blocks.Icc);
    return p;
}

TJpegOutput EncodePreparedJpeg(const TPreparedJpeg& prepared, const TJpegOutputOptions& options) {
    if (prepared.Picture.Empty()) throw Exception(EmptyConversionMessage);
    TJpegOutput out;
    out.Width = prepared.Picture.Width();
    out.Height = prepared.Picture.Height();
    out.Warnings = prepared.Warnings;
    const int quality = std::clamp(options.Quality, 0, 100);
    if (options.MaxBytes > 0) {
        TTargetSizeResult r = FindQualityForSize(prepared.Picture, prepared.Settings, options.MaxBytes, quality);
        out.Bytes = std::move(r.Bytes);
        out.Quality = r.Quality;
        out.Encodings = r.Encodings;
    } else if (options.MaxDistance <= 0) {
        out.Bytes = EncodeJpeg(prepared.Picture, quality, prepared.Settings);
        out.Quality = quality;
        out.Encodings = 1;
    }
    if (options.MaxDistance > 0) {
        // Under a size target, its quality is the ceiling and is kept when
        // the distance asks for more.
        const bool sized = options.MaxBytes > 0;
        TTargetDistanceResult r = FindQualityForDistance(prepared.Picture, prepared.Settings, options.MaxDistance,
                                                         sized ? out.Quality : quality, sized);
        out.Bytes = std::move(r.Bytes);
        out.Quality = r.Quality;
        out.Encodings += r.Encodings;
        out.Distance = r.Distance;
        out.DistanceReduced = r.Reduced;
    } else if (options.Measure) {
        const TDistanceResult d = TDistanceMeter(prepared.Picture).Measure(out.Bytes);
        out.Distance = d.Distance;
        out.DistanceReduced = d.Reduced;
    }
    return out;
}

TJpegOutput BuildOutputJpeg(TBitmap working, const TPictureMetadata& metadata, const TJpegOutputOptions& options,
                            TScalingPath path) {
    const TPreparedJpeg prepared = PrepareJpeg(std::move(working), metadata, options, path);
    return EncodePreparedJpeg(prepared, options);
}

}  // namespace vx
