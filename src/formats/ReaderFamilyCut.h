#pragma once

#include <string>

#include "platform/Bitmap.h"

namespace vx {

// Dr. Halo CUT pictures, 8 bits. The palette lives in a separate file, the
// picture's name with the extension ".pal"; without one the picture is gray.
class TCUTGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TCUTGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    // Records the palette file's name, then loads the file.
    void LoadFromFile(const std::string& fileName) override;

    // The palette file LoadFromStream looks for (empty: none).
    const std::string& PaletteFileName() const { return paletteFileName_; }

private:
    std::string paletteFileName_;
};

}  // namespace vx
