#include "controls/ImageColorizer.h"

namespace vx {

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
    effects_ = settings;
    ApplyEffects();
}

void TImageColorizer::HandleOriginalChange() {
    if (rebuilding_) return;
    TGraphic* loaded = original_.Graphic();
    if (!loaded) {
        working_.Assign(static_cast<const TGraphic*>(nullptr));
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(loaded)) {
        // The conversion notifies a change; the nested run would repeat the
        // steps below on the converted bitmap with the same outcome.
        rebuilding_ = true;
        try {
            bitmap->SetPixelFormat(TPixelFormat::pf24bit);
        } catch (...) {
            rebuilding_ = false;
            throw;
        }
        rebuilding_ = false;
        working_.Assign(static_cast<const TGraphic*>(bitmap));
    } else {
        auto temp = std::make_unique<TBitmap>(loaded->Width(), loaded->Height(), TPixelFormat::pf24bit);
        rebuilding_ = true;
        try {
            loaded->OnChange = nullptr;
            // Transparent parts of the graphic stay white.
            temp->Canvas().Draw(0, 0, *loaded);
            original_.Assign(static_cast<const TGraphic*>(nullptr));
            working_.Assign(static_cast<const TGraphic*>(temp.get()));
            original_.Assign(&working_);
        } catch (...) {
            rebuilding_ = false;
            throw;
        }
        rebuilding_ = false;
    }
    // Layers computed from the previous picture no longer apply.
    noiseLayer_.reset();
    effectBitmap_.reset();
    ApplyEffects();
}

void TImageColorizer::ApplyEffects() {
    auto* original = dynamic_cast<TBitmap*>(original_.Graphic());
    auto* working = dynamic_cast<TBitmap*>(working_.Graphic());
    if (!original || !working) return;
    // The noise layer and the spatial effect bitmaps are built by the effect
    // settings; with no effect active the source is the loaded bitmap itself.
    const TBitmap* source = original;
    if (AnySpatialEffect(effects_) && effectBitmap_) source = effectBitmap_.get();
    RunEffectPipeline(*source, noiseLayer_.get(), *working, effects_);
    if (isVisible()) repaint();
}

}  // namespace vx
