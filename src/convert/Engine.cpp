#include "convert/Engine.h"

#include <cmath>
#include <cstring>

#include "convert/Pipeline.h"
#include "convert/scale/Stretch.h"
#include "platform/FileInfo.h"
#include "platform/Streams.h"
#include "platform/Translation.h"

namespace vx {

const char* const EmptyConversionMessage =
    VX_N("L'image convertie est vide (réduction trop forte) : aucun fichier n'a été écrit");

namespace {
int ScaleSide(int side, int percent) {
    // The product is a 32-bit value; the division by 100 is done in floating point.
    const std::int32_t product = std::int32_t(std::int64_t(side) * percent);
    return int(std::trunc(double(product) / 100.0));
}
}  // namespace

TSize ComputeTargetSize(int width, int height, int percent) {
    if (width <= 0 || height <= 0) return {0, 0};
    if (width == height) {
        const int h = ScaleSide(height, percent);
        return {ScaleSide(width, percent), h};
    }
    // The proportional step uses a 64-bit product: a 32-bit one overflows for
    // pictures above about 46000 pixels a side.
    if (height > width) {
        const int h = ScaleSide(height, percent);
        return {int(std::int64_t(width) * h / height), h};
    }
    const int w = ScaleSide(width, percent);
    return {w, int(std::int64_t(height) * w / width)};
}

std::string TargetSizeLabel(int width, int height, int percent) {
    return std::to_string(ScaleSide(width, percent)) + " x " + std::to_string(ScaleSide(height, percent)) +
           " pixels";
}

namespace {

// The scaled bitmap of a 24-bit source: the stretch-draw at the target size.
// Drawn at its own size the stretch is an exact copy of the pixels, so the
// caller that owns the source may hand it over instead.
TBitmap StretchedCopy(const TBitmap& source, TSize target) { return StretchPicture(source, target.cx, target.cy); }

std::unique_ptr<TJPEGImage> WrapJpeg(TBitmap&& scaled, int quality) {
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->TakeBitmap(std::move(scaled));
    jpeg->SetCompressionQuality(quality);
    jpeg->SetGrayscale(false);
    return jpeg;
}

}  // namespace

std::unique_ptr<TJPEGImage> BuildJpeg(const TGraphic& source, int percent, int quality) {
    // A 24-bit bitmap is read where it is: its copy would hold the same pixels.
    const auto* bitmap = dynamic_cast<const TBitmap*>(&source);
    if (bitmap && bitmap->PixelFormat() == TPixelFormat::pf24bit) {
        const TSize target = ComputeTargetSize(bitmap->Width(), bitmap->Height(), percent);
        return WrapJpeg(StretchedCopy(*bitmap, target), quality);
    }
    TBitmap copy(source.Width(), source.Height(), TPixelFormat::pf24bit);
    copy.Assign(&source);
    if (copy.PixelFormat() != TPixelFormat::pf24bit) copy.SetPixelFormat(TPixelFormat::pf24bit);
    const TSize target = ComputeTargetSize(copy.Width(), copy.Height(), percent);
    TBitmap scaled = StretchedCopy(copy, target);
    copy = TBitmap();  // released before the JPEG object takes the scaled pixels
    return WrapJpeg(std::move(scaled), quality);
}

std::unique_ptr<TJPEGImage> BuildJpeg(TBitmap&& source, int percent, int quality) {
    if (source.PixelFormat() != TPixelFormat::pf24bit) source.SetPixelFormat(TPixelFormat::pf24bit);
    const TSize target = ComputeTargetSize(source.Width(), source.Height(), percent);
    if (target.cx == source.Width() && target.cy == source.Height()) return WrapJpeg(std::move(source), quality);
    TBitmap scaled = StretchedCopy(source, target);
    source = TBitmap();
    return WrapJpeg(std::move(scaled), quality);
}

void WriteStampedJpegFile(TJPEGImage& jpeg, std::uint16_t dpi, const std::string& fileName) {
    if (jpeg.Empty()) throw Exception(EmptyConversionMessage);
    TMemoryStream mem;
    jpeg.SaveToStream(mem);
    StampJfifDensity(mem.Data(), dpi, dpi);
    WriteOutputFile(fileName, mem.Data().data(), mem.Data().size());
}

namespace {
TBitmap WorkingPixels(const TGraphic& graphic) {
    if (const auto* b = dynamic_cast<const TBitmap*>(&graphic)) return To24Bit(*b);
    // A JPEG holds an opaque 24-bit bitmap: drawing it at its own size onto
    // white gives that bitmap, so it is copied as it is.
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&graphic)) {
        const TBitmap* pixels = jpeg->Bitmap();
        if (pixels && pixels->PixelFormat() == TPixelFormat::pf24bit && !pixels->Transparent()) return *pixels;
    }
    TBitmap out(graphic.Width(), graphic.Height(), TPixelFormat::pf24bit);
    // Draw takes a mutable graphic; drawing does not change its content.
    out.Canvas().Draw(0, 0, const_cast<TGraphic&>(graphic));
    return out;
}
}  // namespace

TBitmap MakeWorkingBitmap(const TGraphic& graphic) {
    TBitmap working = WorkingPixels(graphic);
    // The file's metadata stays with its picture (Save's colour rule and copy).
    if (working.Metadata.Empty()) working.Metadata = graphic.Metadata;
    return working;
}


namespace {
// Save as one pipeline run: the opened file's profile sets the colours (the
// colour rule), its metadata is copied when kept; the JPEG object the window shows is made from the scaled,
// colour-converted picture before anything is encoded, and the bytes are
// written as they come back (the resolution stamped in them).
std::unique_ptr<TJPEGImage> SaveThroughPipeline(const TGraphic& working, int percent, int quality, int dpi,
                                                const std::string& fileName,
                                                const std::function<void(const TJPEGImage&)>& shown,
                                                const TSaveMetadata& metadata) {
    TPipeline p;
    p.Source = TPictureSource::FromPicture(working);
    p.Source.Metadata = metadata.Source;
    p.Rule = TScalingPath::Convert;
    p.Output.Resize.Mode = TResizeMode::Percent;
    p.Output.Resize.Percent = percent;
    p.Output.Quality = quality;
    p.Output.Dpi = dpi;
    p.Output.Metadata.Exif = p.Output.Metadata.Xmp = p.Output.Metadata.Iptc = metadata.Keep;
    p.Output.Metadata.PixelsUpright = metadata.Source.OrientationApplied;
    p.Output.Encoder = metadata.Encoder;
    auto jpeg = std::make_unique<TJPEGImage>();
    p.Scaled = [&](const TBitmap& scaled) {
        jpeg->Assign(&scaled);
        jpeg->SetCompressionQuality(quality);
        jpeg->SetGrayscale(false);
        if (metadata.Encoder != TJpegEncoder::Standard) jpeg->SetEncoder(metadata.Encoder);
        if (shown) shown(*jpeg);
    };
    const TJpegOutput out = RunPipeline(p);
    WriteOutputFile(fileName, out.Bytes.data(), out.Bytes.size());
    if (metadata.Warnings) metadata.Warnings->insert(metadata.Warnings->end(), out.Warnings.begin(), out.Warnings.end());
    return jpeg;
}
}  // namespace

std::unique_ptr<TJPEGImage> SaveConvertedJpeg(const TGraphic& working, int percent, int quality, int dpi,
                                              const std::string& fileName,
                                              const std::function<void(const TJPEGImage&)>& shown,
                                              const TSaveMetadata& metadata) {
    return SaveThroughPipeline(working, percent, quality, dpi, fileName, shown, metadata);
}

std::unique_ptr<TJPEGImage> SaveConvertedJpeg(TBitmap&& working, int percent, int quality, int dpi,
                                              const std::string& fileName,
                                              const std::function<void(const TJPEGImage&)>& shown,
                                              const TSaveMetadata& metadata) {
    const TBitmap given = std::move(working);
    return SaveThroughPipeline(given, percent, quality, dpi, fileName, shown, metadata);
}

}  // namespace vx
