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
    // Sets all nineteen at once, with the setters' clamps. Where the settings
    // name both members of an exclusive group, the first in pipeline order is
    // kept (posterize before solarize, colour before monochrome noise, the
    // first active spatial effect) and the others become 0. The
    // picture-dependent rules of mosaic and tile apply when the effect bitmap
    // is built. Layers whose settings changed are rebuilt.
    void SetEffects(const TEffectSettings& settings);

    // The effect properties. Each setter stores its (clamped) value, resets
    // the properties it excludes, builds or drops the noise layer or the
    // effect bitmap, then runs ApplyEffects, whether or not the value changed.
    int PicBrightness() const { return effects_.Brightness; }
    int PicContrast() const { return effects_.Contrast; }
    bool PicGrayScale() const { return effects_.GrayScale; }
    int PicLightness() const { return effects_.Lightness; }
    int PicDarkness() const { return effects_.Darkness; }
    int PicSaturation() const { return effects_.Saturation; }
    int PicSplitlight() const { return effects_.Splitlight; }
    bool PicInvert() const { return effects_.Invert; }
    int PicColorNoise() const { return effects_.ColorNoise; }
    int PicMonoNoise() const { return effects_.MonoNoise; }
    int PicPosterize() const { return effects_.Posterize; }
    int PicSolorize() const { return effects_.Solorize; }
    bool PicEmboss() const { return effects_.Emboss; }
    int PicMosaic() const { return effects_.Mosaic; }
    int PicSplitBlur() const { return effects_.SplitBlur; }
    int PicGaussianBlur() const { return effects_.GaussianBlur; }
    int PicAntiAlias() const { return effects_.AntiAlias; }
    int PicTrace() const { return effects_.Trace; }
    int PicTile() const { return effects_.Tile; }

    void SetPicBrightness(int value);   // -255..255
    void SetPicContrast(int value);     // >= -255
    void SetPicGrayScale(bool value);
    void SetPicLightness(int value);    // <= 255
    void SetPicDarkness(int value);     // <= 255
    void SetPicSaturation(int value);   // >= -255
    void SetPicSplitlight(int value);   // 0..10
    void SetPicInvert(bool value);
    void SetPicColorNoise(int value);   // >= 0; monochrome noise off
    void SetPicMonoNoise(int value);    // >= 0; colour noise off
    void SetPicPosterize(int value);    // >= 0; solarize off
    void SetPicSolorize(int value);     // 0..255; posterize off
    // The spatial effects; each switches the other six off.
    void SetPicEmboss(bool value);
    void SetPicMosaic(int value);       // >= 0, at most the picture's larger dimension
    void SetPicSplitBlur(int value);    // 0..255
    void SetPicGaussianBlur(int value); // 0..50
    void SetPicAntiAlias(int value);    // 0..50
    void SetPicTrace(int value);        // 0..10
    void SetPicTile(int value);         // tile rule of TileRuleFor

    // The generator the noise layers draw from: the program's one unless
    // another is installed (tests); not owned, null restores the program's.
    void SetNoiseRandom(TNoiseRandom* random) { random_ = random ? random : &ProgramNoiseRandom(); }
    // The noise layer and the effect bitmap while they exist, else null.
    const TBitmap* NoiseLayer() const { return noiseLayer_.get(); }
    const TBitmap* EffectBitmap() const { return effectBitmap_.get(); }

    const TPicture& Shown() const override { return working_; }

    // Runs after every change of PictureOriginal.
    void HandleOriginalChange();
    // Rebuilds the working bitmap from the original through the pipeline.
    void ApplyEffects();

private:
    // Builds the noise layer from PictureOriginal's size, or drops it when the
    // amplitude is 0 or no picture is loaded.
    void BuildNoise(int amplitude, bool mono);
    // Switches every spatial effect off but the given one.
    void ClearSpatialExcept(TSpatialEffect keep);
    // Builds the effect bitmap for the active spatial effect from a copy of
    // PictureOriginal, or drops it when none is active or no picture is loaded.
    void BuildEffectBitmap();
    // Runs the setter of the given spatial effect again with its stored value.
    void ReapplySpatial(TSpatialEffect effect);

    TPicture original_;
    std::unique_ptr<TBitmap> noiseLayer_;
    std::unique_ptr<TBitmap> effectBitmap_;
    bool rebuilding_ = false;
    // True while the working bitmap holds the original's pixels unchanged.
    bool workingIsCopy_ = false;
    TEffectSettings effects_;
    // Tile size of the tile effect, from the last call of its setter.
    int tileWidth_ = 10;
    int tileHeight_ = 10;
    TNoiseRandom* random_ = &ProgramNoiseRandom();
    TPicture working_;
};

}  // namespace vx
