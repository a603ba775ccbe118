#include "controls/ImageColorizer.h"

#include <algorithm>

#include <cstring>

#include "convert/Engine.h"
#include "platform/ScopeExit.h"

namespace vx {

namespace {
// Stored ranges of the effect properties.
int ClampBrightness(int v) { return std::clamp(v, -255, 255); }
int ClampAtLeastMinus255(int v) { return std::max(v, -255); }  // contrast, saturation
int ClampAtMost255(int v) { return std::min(v, 255); }         // lightness, darkness
int ClampSplitlight(int v) { return std::clamp(v, 0, 10); }
int ClampNonNegative(int v) { return std::max(v, 0); }         // posterize, noises
int ClampSolorize(int v) { return std::clamp(v, 0, 255); }
int ClampSplitBlur(int v) { return std::clamp(v, 0, 255); }
int ClampBlurPasses(int v) { return std::clamp(v, 0, 50); }    // Gaussian blur, anti-alias
int ClampTrace(int v) { return std::clamp(v, 0, 10); }

bool SameSpatial(const TEffectSettings& a, const TEffectSettings& b) {
    return a.Emboss == b.Emboss && a.Mosaic == b.Mosaic && a.SplitBlur == b.SplitBlur &&
           a.GaussianBlur == b.GaussianBlur && a.AntiAlias == b.AntiAlias && a.Trace == b.Trace && a.Tile == b.Tile;
}

void KeepOnlySpatial(TEffectSettings& s, TSpatialEffect keep) {
    if (keep != TSpatialEffect::Emboss) s.Emboss = false;
    if (keep != TSpatialEffect::Mosaic) s.Mosaic = 0;
    if (keep != TSpatialEffect::SplitBlur) s.SplitBlur = 0;
    if (keep != TSpatialEffect::GaussianBlur) s.GaussianBlur = 0;
    if (keep != TSpatialEffect::AntiAlias) s.AntiAlias = 0;
    if (keep != TSpatialEffect::Trace) s.Trace = 0;
    if (keep != TSpatialEffect::Tile) s.Tile = 0;
}
}  // namespace

TImageColorizer::TImageColorizer(QWidget* parent) : TPictureView(parent) {
    original_.OnChange = [this](void*) { HandleOriginalChange(); };
    working_.OnChange = [this](void*) { HandlePictureChange(); };
    working_.OnProgress = [this](void* s, TProgressStage st, int pct, bool redraw, const TRect& r,
                                 const std::string& m) { HandleProgress(s, st, pct, redraw, r, m); };
    // Unlike the plain picture pane, this one starts neither centred nor
    // proportional; the windows that use it say so.
    SetCenter(false);
    SetProportional(false);
}

TImageColorizer::~TImageColorizer() {
    original_.OnChange = nullptr;
    working_.OnChange = nullptr;
    working_.OnProgress = nullptr;
}

void TImageColorizer::SetEffects(const TEffectSettings& settings) {
    TEffectSettings s = settings;
    s.Brightness = ClampBrightness(s.Brightness);
    s.Contrast = ClampAtLeastMinus255(s.Contrast);
    s.Lightness = ClampAtMost255(s.Lightness);
    s.Darkness = ClampAtMost255(s.Darkness);
    s.Saturation = ClampAtLeastMinus255(s.Saturation);
    s.Splitlight = ClampSplitlight(s.Splitlight);
    s.ColorNoise = ClampNonNegative(s.ColorNoise);
    s.MonoNoise = ClampNonNegative(s.MonoNoise);
    s.Posterize = ClampNonNegative(s.Posterize);
    s.Solorize = ClampSolorize(s.Solorize);
    s.Mosaic = ClampNonNegative(s.Mosaic);
    s.SplitBlur = ClampSplitBlur(s.SplitBlur);
    s.GaussianBlur = ClampBlurPasses(s.GaussianBlur);
    s.AntiAlias = ClampBlurPasses(s.AntiAlias);
    s.Trace = ClampTrace(s.Trace);
    s.Tile = ClampNonNegative(s.Tile);
    if (s.Posterize != 0) s.Solorize = 0;
    if (s.ColorNoise != 0) s.MonoNoise = 0;
    KeepOnlySpatial(s, ActiveSpatialEffect(s));

    if (s.ColorNoise != effects_.ColorNoise || s.MonoNoise != effects_.MonoNoise) noiseLayer_.reset();
    if (!SameSpatial(s, effects_)) effectBitmap_.reset();
    effects_ = s;
    // A missing noise layer or effect bitmap is built by ApplyEffects.
    ApplyEffects();
}

// --- Colour effects ---------------------------------------------------------

void TImageColorizer::SetPicBrightness(int value) {
    effects_.Brightness = ClampBrightness(value);
    ApplyEffects();
}

void TImageColorizer::SetPicContrast(int value) {
    effects_.Contrast = ClampAtLeastMinus255(value);
    ApplyEffects();
}

void TImageColorizer::SetPicGrayScale(bool value) {
    effects_.GrayScale = value;
    ApplyEffects();
}

void TImageColorizer::SetPicLightness(int value) {
    effects_.Lightness = ClampAtMost255(value);
    ApplyEffects();
}

void TImageColorizer::SetPicDarkness(int value) {
    effects_.Darkness = ClampAtMost255(value);
    ApplyEffects();
}

void TImageColorizer::SetPicSaturation(int value) {
    effects_.Saturation = ClampAtLeastMinus255(value);
    ApplyEffects();
}

void TImageColorizer::SetPicSplitlight(int value) {
    effects_.Splitlight = ClampSplitlight(value);
    ApplyEffects();
}

void TImageColorizer::SetPicInvert(bool value) {
    effects_.Invert = value;
    ApplyEffects();
}

void TImageColorizer::SetPicPosterize(int value) {
    effects_.Posterize = ClampNonNegative(value);
    effects_.Solorize = 0;
    ApplyEffects();
}

void TImageColorizer::SetPicSolorize(int value) {
    effects_.Solorize = ClampSolorize(value);
    effects_.Posterize = 0;
    ApplyEffects();
}

// --- Noise ------------------------------------------------------------------

void TImageColorizer::BuildNoise(int amplitude, bool mono) {
    const TGraphic* picture = original_.Graphic();
    if (amplitude <= 0 || !picture) {
        noiseLayer_.reset();
        return;
    }
    if (!noiseLayer_) noiseLayer_ = std::make_unique<TBitmap>();
    // Never leave a layer of the wrong size behind.
    TScopeExit dropLayer([this] { noiseLayer_.reset(); });
    BuildNoiseLayer(*noiseLayer_, picture->Width(), picture->Height(), amplitude, mono, *random_);
    dropLayer.Dismiss();
}

void TImageColorizer::SetPicColorNoise(int value) {
    effects_.ColorNoise = ClampNonNegative(value);
    effects_.MonoNoise = 0;
    BuildNoise(effects_.ColorNoise, false);
    ApplyEffects();
}

void TImageColorizer::SetPicMonoNoise(int value) {
    effects_.MonoNoise = ClampNonNegative(value);
    effects_.ColorNoise = 0;
    BuildNoise(effects_.MonoNoise, true);
    ApplyEffects();
}

// --- Spatial effects --------------------------------------------------------

void TImageColorizer::ClearSpatialExcept(TSpatialEffect keep) { KeepOnlySpatial(effects_, keep); }

void TImageColorizer::BuildEffectBitmap() {
    const auto* original = dynamic_cast<const TBitmap*>(original_.Graphic());
    const TSpatialEffect effect = ActiveSpatialEffect(effects_);
    if (effect == TSpatialEffect::None || !original) {
        effectBitmap_.reset();
        return;
    }
    if (!effectBitmap_) effectBitmap_ = std::make_unique<TBitmap>();
    // A half-built effect bitmap must not become the pipeline's source.
    TScopeExit dropEffect([this] { effectBitmap_.reset(); });
    *effectBitmap_ = *original;
    effectBitmap_->SetPixelFormat(TPixelFormat::pf24bit);
    TBitmap& b = *effectBitmap_;
    switch (effect) {
        case TSpatialEffect::Emboss: EmbossBitmap(b); break;
        case TSpatialEffect::Mosaic: MosaicBitmap(b, effects_.Mosaic); break;
        case TSpatialEffect::SplitBlur: SplitBlurBitmap(b, effects_.SplitBlur); break;
        case TSpatialEffect::GaussianBlur:
            for (int i = 0; i <= effects_.GaussianBlur; ++i) SplitBlurBitmap(b, 3);
            break;
        case TSpatialEffect::AntiAlias:
            for (int i = 0; i < effects_.AntiAlias; ++i) SmoothBitmap(b);
            break;
        case TSpatialEffect::Trace: TraceContours(b, effects_.Trace); break;
        case TSpatialEffect::Tile: TileBitmap(b, *original, tileWidth_, tileHeight_); break;
        case TSpatialEffect::None: break;
    }
    dropEffect.Dismiss();
}

void TImageColorizer::SetPicEmboss(bool value) {
    ClearSpatialExcept(TSpatialEffect::Emboss);
    effects_.Emboss = value;
    BuildEffectBitmap();
    ApplyEffects();
}

void TImageColorizer::SetPicMosaic(int value) {
    ClearSpatialExcept(TSpatialEffect::Mosaic);
    effects_.Mosaic = MosaicStoredValue(value, original_.Graphic());
    BuildEffectBitmap();
    ApplyEffects();
}

void TImageColorizer::SetPicSplitBlur(int value) {
    ClearSpatialExcept(TSpatialEffect::SplitBlur);
    effects_.SplitBlur = ClampSplitBlur(value);
    BuildEffectBitmap();
    ApplyEffects();
}

void TImageColorizer::SetPicGaussianBlur(int value) {
    ClearSpatialExcept(TSpatialEffect::GaussianBlur);
    effects_.GaussianBlur = ClampBlurPasses(value);
    BuildEffectBitmap();
    ApplyEffects();
}

void TImageColorizer::SetPicAntiAlias(int value) {
    ClearSpatialExcept(TSpatialEffect::AntiAlias);
    effects_.AntiAlias = ClampBlurPasses(value);
    BuildEffectBitmap();
    ApplyEffects();
}

void TImageColorizer::SetPicTrace(int value) {
    ClearSpatialExcept(TSpatialEffect::Trace);
    effects_.Trace = ClampTrace(value);
    BuildEffectBitmap();
    ApplyEffects();
}

void TImageColorizer::SetPicTile(int value) {
    ClearSpatialExcept(TSpatialEffect::Tile);
    const TTileRule rule = TileRuleFor(value, original_.Graphic());
    effects_.Tile = rule.Stored;
    tileWidth_ = rule.TileWidth;
    tileHeight_ = rule.TileHeight;
    BuildEffectBitmap();
    ApplyEffects();
}

void TImageColorizer::ReapplySpatial(TSpatialEffect effect) {
    switch (effect) {
        case TSpatialEffect::Emboss: SetPicEmboss(effects_.Emboss); break;
        case TSpatialEffect::Mosaic: SetPicMosaic(effects_.Mosaic); break;
        case TSpatialEffect::SplitBlur: SetPicSplitBlur(effects_.SplitBlur); break;
        case TSpatialEffect::GaussianBlur: SetPicGaussianBlur(effects_.GaussianBlur); break;
        case TSpatialEffect::AntiAlias: SetPicAntiAlias(effects_.AntiAlias); break;
        case TSpatialEffect::Trace: SetPicTrace(effects_.Trace); break;
        case TSpatialEffect::Tile: SetPicTile(effects_.Tile); break;
        case TSpatialEffect::None: break;
    }
}

// --- Picture changes and the pipeline ---------------------------------------

void TImageColorizer::HandleOriginalChange() {
    if (rebuilding_) return;
    TGraphic* loaded = original_.Graphic();
    if (!loaded) {
        working_.Assign(static_cast<const TGraphic*>(nullptr));
        return;
    }
    {
        // Changes made here notify the original again; the guard makes those
        // nested runs return at once, and is cleared however this ends.
        rebuilding_ = true;
        TScopeExit clearGuard([this] { rebuilding_ = false; });
        auto* bitmap = dynamic_cast<TBitmap*>(loaded);
        // A drawn graphic is replaced by its picture below: its own change
        // notifications no longer matter.
        if (!bitmap) loaded->OnChange = nullptr;
        // The working picture by the rule the command line and the batch run
        // use: a bitmap in 24 bits, any other graphic drawn on white. A
        // failure here leaves the original as it was loaded.
        auto working = std::make_unique<TBitmap>(MakeWorkingBitmap(*loaded));
        if (bitmap) {
            // The bitmap itself becomes 24-bit (a 24-bit one already is what
            // the working picture copies).
            if (bitmap->PixelFormat() != TPixelFormat::pf24bit) bitmap->Assign(working.get());
            working_.TakeGraphic(std::move(working));
        } else {
            // The loaded graphic and its format go: the original becomes a
            // copy of the working picture, never more than two pictures
            // beside the loaded one.
            original_.Assign(static_cast<const TGraphic*>(nullptr));
            working_.TakeGraphic(std::move(working));
            original_.Assign(&working_);
        }
    }
    // The working picture is now a copy of the original, which is what the
    // pipeline gives for neutral settings.
    workingIsCopy_ = true;
    // Layers computed from the previous picture no longer apply.
    noiseLayer_.reset();
    effectBitmap_.reset();
    ApplyEffects();
}

void TImageColorizer::ApplyEffects() {
    auto* original = dynamic_cast<TBitmap*>(original_.Graphic());
    auto* working = dynamic_cast<TBitmap*>(working_.Graphic());
    if (!original || !working) return;
    if (!noiseLayer_) {
        if (effects_.ColorNoise > 0) BuildNoise(effects_.ColorNoise, false);
        else if (effects_.MonoNoise > 0) BuildNoise(effects_.MonoNoise, true);
    }
    const TBitmap* source = original;
    const TSpatialEffect effect = ActiveSpatialEffect(effects_);
    if (effect != TSpatialEffect::None) {
        if (!effectBitmap_) {
            // After a change of the picture: the setter applies its rule to the
            // new picture, builds the effect bitmap and runs the pipeline.
            ReapplySpatial(effect);
            return;
        }
        source = effectBitmap_.get();
    }
    if (effects_ == TEffectSettings{}) {
        // Neutral settings: every stage of the pipeline writes back the byte
        // it read, so the working picture is a copy of the original. It
        // already is one after a change of the picture; after an effect was
        // switched back off, the rows are copied.
        if (!workingIsCopy_) {
            const std::size_t rowBytes = std::size_t(original->Width()) * 3;
            for (int y = 0; y < original->Height(); ++y)
                std::memcpy(working->ScanLine(y), original->ScanLine(y), rowBytes);
            workingIsCopy_ = true;
        }
    } else {
        RunEffectPipeline(*source, noiseLayer_.get(), *working, effects_);
        workingIsCopy_ = false;
    }
    if (isVisible()) repaint();
}

}  // namespace vx
