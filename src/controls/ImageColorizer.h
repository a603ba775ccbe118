// The working-picture pane: the loaded picture (PictureOriginal) is turned
// into a 24-bit bitmap at every change and the displayed working picture
// (PictureWorking) is rebuilt from it through the effect pipeline.
#pragma once

#include <memory>

#include "controls/ImageAdapter.h"
#include "convert/Effects.h"
#include "platform/Bitmap.h"

namespace vx {

class TImageColorizer : public TPictureView {
    Q_OBJECT
public:
    explicit TImageColorizer(QWidget* parent);
    ~TImageColorizer() override;

    TPicture& PictureOriginal() { return original_; }
    const TPicture& PictureOriginal() const { return original_; }
    // Copies the given picture into PictureOriginal; null empties it.
    void SetPictureOriginal(const TPicture* picture) { original_.Assign(picture); }
    // The displayed, effect-processed picture (read only).
    const TPicture& PictureWorking() const { return working_; }

    // The nineteen effect settings; all zero in this program.
    const TEffectSettings& Effects() const { return effects_; }
    void SetEffects(const TEffectSettings& settings);

    const TPicture& Shown() const override { return working_; }

    // Runs after every change of PictureOriginal.
    void HandleOriginalChange();
    // Rebuilds the working bitmap from the original through the pipeline.
    void ApplyEffects();

private:
    TPicture original_;
    std::unique_ptr<TBitmap> noiseLayer_;
    std::unique_ptr<TBitmap> effectBitmap_;
    bool rebuilding_ = false;
    TEffectSettings effects_;
    TPicture working_;
};

}  // namespace vx
