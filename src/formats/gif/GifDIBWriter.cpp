#include "formats/gif/GifDIBWriter.h"

#include <algorithm>
#include <new>

namespace vx {

TDIBWriter::TDIBWriter(int width, int height, TPixelFormat pf, const TPalette& colorTable) {
    if (pf != TPixelFormat::pf8bit && pf != TPixelFormat::pf24bit) throw GIFException(gifmsg::UnsupportedPixelFormat);
    if (width <= 0 || height <= 0) throw GIFException(gifmsg::InvalidDimensions);
    try {
        bitmap_ = std::make_unique<TBitmap>(width, height, pf);
    } catch (const EOutOfMemory&) {
        throw EOutOfMemory(gifmsg::DIBOutOfMemory);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(gifmsg::DIBOutOfMemory);
    }
    if (pf == TPixelFormat::pf8bit) {
        TPalette table(colorTable.begin(), colorTable.begin() + std::ptrdiff_t(std::min<std::size_t>(colorTable.size(), 256)));
        table.resize(256, TPaletteEntry{0, 0, 0, 0});
        bitmap_->SetPalette(table);
    }
}

std::uint8_t* TDIBWriter::Row(int y) {
    if (!bitmap_) throw GIFException(gifmsg::NoDIB);
    return bitmap_->ScanLine(y);
}

std::unique_ptr<TBitmap> TDIBWriter::Release() {
    if (!bitmap_) throw GIFException(gifmsg::NoDIB);
    return std::move(bitmap_);
}

}  // namespace vx
