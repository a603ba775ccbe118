#pragma once

#include <memory>
#include <string>

#include "formats/pcx/PcxCodec.h"
#include "platform/Bitmap.h"
#include "platform/Rows.h"

namespace vx {

// How the reader family's PCX reader decodes a file, judged from its header.
struct TPcxGraphicLayout {
    // 1 bit and 1 plane: 1 bit per pixel; 1 bit and 4 planes: 4 bits; 8 bits
    // and 1 plane: 8 bits; 8 bits and 3 planes: 24 bits.
    TPixelFormat Format = TPixelFormat::pf8bit;
    int Width = 0;
    int Height = 0;
    std::size_t LineBytes = 0;  // planes x bytes per line: one decoded row of all planes
    bool RunLength = false;     // encoding 1; any other stores the bytes as they are
};

// Pure. Raises Exception "Not a PCX or SCR file." for a manufacturer byte
// other than 10 and 205, "PCX: wrong pixel format" for any other pixel
// layout, "PCX: negative width (XMax below XMin)" or "PCX: negative height
// (YMax below YMin)" for a picture window that is turned round, and
// EOutOfMemory when the bitmap would pass the picture limit.
TPcxGraphicLayout CheckPcxGraphicHeader(const TPcxHeader& header);
// The same checks without the picture limit (for rows that are not held).
TPcxGraphicLayout CheckPcxGraphicLayout(const TPcxHeader& header);

// The rows of a 24-bit file (8 bits, three planes) as TPCXGraphic decodes
// them, one line at a time; null for other layouts, an empty picture or a
// header it refuses (the whole-picture reader reports those).
std::unique_ptr<IRowSource> OpenPcxRows(const std::string& path);

// ZSoft PCX (also .pcc and Word screen captures .scr) of 1, 4, 8 and 24 bits.
class TPCXGraphic : public TBitmap {
    VX_GRAPHIC_CLASS(TPCXGraphic)
public:
    void LoadFromStream(TStream& stream) override;
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;

private:
    void DecodePcxGraphic(TStream& stream, std::uint64_t dataBytes, const TPcxGraphicLayout& layout,
                          const TPalette& palette);
};

}  // namespace vx
