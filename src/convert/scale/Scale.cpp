#include "convert/scale/Scale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "convert/Engine.h"
#include "convert/PrintGeometry.h"
#include "convert/scale/Box.h"
#include "convert/scale/Resample.h"
#include "convert/scale/Stretch.h"

namespace vx {

namespace {

// The other side of a proportional scaling, truncated, at least 1.
int Proportional(int other, int fixedNew, int fixedOld) {
    const std::int64_t v = std::int64_t(other) * fixedNew / fixedOld;
    return int(std::clamp<std::int64_t>(v, 1, INT32_MAX));
}

TSize ByWidth(int w, int h, int target) { return {std::max(1, target), Proportional(h, target, w)}; }
TSize ByHeight(int w, int h, int target) { return {Proportional(w, target, h), std::max(1, target)}; }

int BatchSide(int side, int percent) {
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

TResampler ChosenResampler(TResampler resampler, TScalingPath path) {
    if (resampler != TResampler::Default) return resampler;
    return path == TScalingPath::Convert ? TResampler::Stretch : TResampler::Box;
}

namespace {

// Every resampler but the stretch at its source's own size, from a 24-bit source.
TBitmap Resampled(const TBitmap& source, const TResizeOptions& resize, TResampler resampler, TScalingPath path) {
    if (path == TScalingPath::Batch && resize.Mode == TResizeMode::Percent && resampler == TResampler::Box) {
        TBitmap target;
        // A 24-bit source is only read (its pixel format stays).
        ResampleBitmap(const_cast<TBitmap&>(source), target, double(resize.Percent) / 100.0);
        return target;
    }
    const TSize size = ScaledSize(source.Width(), source.Height(), resize, path);
    const bool some = size.cx > 0 && size.cy > 0 && !source.Empty();
    if (resampler == TResampler::Box && some) return ResampleArea(source, size.cx, size.cy);
    if (resampler == TResampler::Lanczos3 && some) return ResampleLanczos3(source, size.cx, size.cy);
    // The colour-on-colour stretch of the main window's conversion; also what
    // an empty target or source gives (a white bitmap of the target size).
    return StretchPicture(source, size.cx, size.cy);
}

// The stretch at the source's own size copies every pixel.
bool StretchKeepsSize(const TBitmap& source, const TResizeOptions& resize, TResampler resampler, TScalingPath path) {
    if (resampler != TResampler::Stretch || source.Empty()) return false;
    const TSize size = ScaledSize(source.Width(), source.Height(), resize, path);
    return size.cx == source.Width() && size.cy == source.Height();
}

}  // namespace

TBitmap ScalePicture(TBitmap source, const TResizeOptions& resize, TResampler resampler, TScalingPath path) {
    if (source.PixelFormat() != TPixelFormat::pf24bit) source.SetPixelFormat(TPixelFormat::pf24bit);
    resampler = ChosenResampler(resampler, path);
    if (StretchKeepsSize(source, resize, resampler, path)) return source;
    return Resampled(source, resize, resampler, path);
}

TBitmap ScaledCopy(const TBitmap& source, const TResizeOptions& resize, TResampler resampler, TScalingPath path) {
    if (source.PixelFormat() != TPixelFormat::pf24bit) return ScalePicture(source, resize, resampler, path);
    resampler = ChosenResampler(resampler, path);
    if (StretchKeepsSize(source, resize, resampler, path)) return source;
    return Resampled(source, resize, resampler, path);
}

}  // namespace vx
