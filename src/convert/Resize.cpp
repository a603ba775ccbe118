/*
 * Works out the pixel size a conversion asks for, then produces a picture of that size.
 * ScalePicture is the entry for pixels: it settles the format and the resampler, asks ScaledSize
 * for the target and hands both to one resampler. ScaledSize picks the percentage rule by path and
 * sends the other modes to ComputeResizeTarget. The size functions keep no state and can be called
 * without a picture.
 */
#include "convert/Resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "convert/BatchRun.h"
#include "convert/Engine.h"
#include "convert/PrintGeometry.h"
#include "convert/Resample.h"
#include "platform/Canvas.h"

namespace vx {

namespace {

// The other side of a proportional scaling, truncated, at least 1.
int Proportional(int other, int fixedNew, int fixedOld) {
    // 3000 x 2000 at width 1000 gives 2000 * 1000 / 3000 = 666, not 667. fixedOld must not be
    // zero, which ComputeResizeTarget ensures by returning early for empty sources. The clamp
    // comes before the narrowing to int, and also turns a zero or negative request into 1.
    const std::int64_t v = std::int64_t(other) * fixedNew / fixedOld;
    return int(std::clamp<std::int64_t>(v, 1, INT32_MAX));
}

TSize ByWidth(int w, int h, int target) { return {std::max(1, target), Proportional(h, target, w)}; }
TSize ByHeight(int w, int h, int target) { return {Proportional(w, target, h), std::max(1, target)}; }

int BatchSide(int side, int percent) {
    // Ties go to the even side: at 50 percent, 5 gives 2.5 and so 2, while 7 gives 3.5 and so 4.
    const int r = RoundHalfEven(double(side) * (double(percent) / 100.0));
    return r < 1 ? 1 : r;
}

}  // namespace

TSize ComputeResizeTarget(int width, int height, const TResizeOptions& r) {
    if (r.Mode == TResizeMode::Percent) return ComputeTargetSize(width, height, r.Percent);
    if (width <= 0 || height <= 0) return {0, 0};
    switch (r.Mode) {
        case TResizeMode::Width:
            if (r.NoEnlarge && r.Width >= width) return {width, height};
            return ByWidth(width, height, r.Width);
        case TResizeMode::Height:
            if (r.NoEnlarge && r.Height >= height) return {width, height};
            return ByHeight(width, height, r.Height);
        case TResizeMode::Fit:
            if (r.NoEnlarge && r.Width >= width && r.Height >= height) return {width, height};
            // The width limits when Width / width <= Height / height.
            if (std::int64_t(r.Width) * height <= std::int64_t(r.Height) * width)
                return ByWidth(width, height, r.Width);
            // In an 800 x 800 box, 3000 x 4000 compares 800 * 4000 with 800 * 3000, so the height
            // limits and the result is 600 x 800.
            return ByHeight(width, height, r.Height);
        case TResizeMode::LongEdge:
            if (r.NoEnlarge && r.LongEdge >= std::max(width, height)) return {width, height};
            if (width >= height) return ByWidth(width, height, r.LongEdge);
            return ByHeight(width, height, r.LongEdge);
        case TResizeMode::Percent:
            break;
    }
    return {width, height};
}

TSize BatchTargetSize(int width, int height, int percent) {
    return {BatchSide(std::max(0, width), percent), BatchSide(std::max(0, height), percent)};
}

TSize ScaledSize(int width, int height, const TResizeOptions& resize, TScalingPath path) {
    if (resize.Mode == TResizeMode::Percent && path == TScalingPath::Batch)
        return BatchTargetSize(width, height, resize.Percent);
    return ComputeResizeTarget(width, height, resize);
}

TBitmap ScalePicture(TBitmap source, const TResizeOptions& resize, TResampler resampler, TScalingPath path) {
    if (source.PixelFormat() != TPixelFormat::pf24bit) source.SetPixelFormat(TPixelFormat::pf24bit);
    // Default is resolved before the test below, so an explicit Box and the batch default take the
    // same branch.
    if (resampler == TResampler::Default)
        resampler = path == TScalingPath::Convert ? TResampler::Stretch : TResampler::Box;
    // ResampleBitmap is given the scale, not a size, so this case returns before ScaledSize is
    // asked.
    if (path == TScalingPath::Batch && resize.Mode == TResizeMode::Percent && resampler == TResampler::Box) {
        TBitmap target;
        ResampleBitmap(source, target, double(resize.Percent) / 100.0);
        return target;
    }
    const TSize size = ScaledSize(source.Width(), source.Height(), resize, path);
    switch (resampler) {
        case TResampler::Box:
            if (size.cx <= 0 || size.cy <= 0 || source.Empty()) break;
            return ResampleArea(source, size.cx, size.cy);
        case TResampler::Lanczos3:
            if (size.cx <= 0 || size.cy <= 0 || source.Empty()) break;
            return ResampleLanczos3(source, size.cx, size.cy);
        case TResampler::Stretch:
        case TResampler::Default:
            break;
    }
    // The colour-on-colour stretch of the main window's conversion; also what
    // an empty target or source gives (a white bitmap of the target size).
    // At the source's own size the stretch copies every pixel: the source is
    // the result.
    if (!source.Empty() && size.cx == source.Width() && size.cy == source.Height()) return source;
    TBitmap scaled(std::max(0, size.cx), std::max(0, size.cy), TPixelFormat::pf24bit);
    scaled.Canvas().StretchBitmap(TRect(0, 0, scaled.Width(), scaled.Height()), source);
    return scaled;
}

}  // namespace vx
