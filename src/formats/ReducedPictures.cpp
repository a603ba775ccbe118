#include "formats/ReducedPictures.h"

#include "formats/jpeg2000/Jpeg2000Reader.h"
#include "formats/raw/RawReader.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx {

namespace {

using TReducedDecode = TBitmap (*)(std::span<const std::uint8_t>, int, int);

TReducedDecode ReducedDecodeOf(const std::string& path) {
    const TGraphicClass* cls = FindReaderByExtension(PictureExtension(path));
    if (!cls) return nullptr;
    if (cls->InheritsFrom(&TRawImage::StaticClass())) return &TRawImage::DecodeReduced;
    if (cls->InheritsFrom(&TJpeg2000Image::StaticClass())) return &TJpeg2000Image::DecodeReduced;
    return nullptr;
}

}  // namespace

bool HasReducedDecode(const std::string& path) { return ReducedDecodeOf(path) != nullptr; }

bool LoadReducedPicture(const std::string& path, int minWidth, int minHeight, TBitmap& out) {
    const TReducedDecode decode = ReducedDecodeOf(path);
    if (!decode) return false;
    if (decode == &TRawImage::DecodeReduced) {
        // Opened as any picture file is first, so that a missing or
        // unreadable file gives the program's own error.
        { TFileStream check(path, fmOpenRead | fmShareDenyWrite); }
        out = TRawImage::DecodeReducedFile(path, minWidth, minHeight);
        return true;
    }
    std::vector<std::uint8_t> bytes;
    {
        TFileStream file(path, fmOpenRead | fmShareDenyWrite);
        bytes = ReadRemaining(file, MaxPictureBytes());
    }
    out = decode(bytes, minWidth, minHeight);
    return true;
}

}  // namespace vx
