#pragma once

#include <cstdint>
#include <string>

#include "platform/Bitmap.h"

namespace vx {

// The 6-byte header of a Dr. Halo CUT picture (little-endian).
struct TCutHeader {
    std::uint16_t Width = 0, Height = 0;
    std::uint16_t Reserved = 0;
    std::uint64_t Remaining = 0;  // bytes of row data after the header
};

// Judges a header: EOutOfMemory when the picture or its row data exceed the
// picture limit. Every size is readable otherwise: rows the data does not
// reach stay index 0.
void CheckCutHeader(const TCutHeader& header);

TCutHeader ReadCutHeader(TStream& stream);

// Dr. Halo CUT pictures, 8 bits. The palette lives in a separate file, the
// picture's name with the extension ".pal"; without one the picture is gray.
class TCUTGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TCUTGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    // Records the palette file's name, then loads the file.
    void LoadFromFile(const std::string& fileName) override;

    // The palette file LoadFromStream looks for (empty: none).
    const std::string& PaletteFileName() const { return paletteFileName_; }

private:
    std::string paletteFileName_;
};

}  // namespace vx
