#include "formats/gif/GifHeader.h"

#include "formats/gif/GifStream.h"

namespace vx {

TGIFSignature ReadGIFSignature(TStream& stream) {
    const std::int64_t start = stream.Position();
    TGIFSignature s;
    s.Bytes = ReadGIFSignatureBytes(stream);
    if (!IsGIFSignature(s.Bytes)) {
        stream.SetPosition(start + 4);
        s.Bytes = ReadGIFSignatureBytes(stream);
        s.Offset = 4;
    }
    return s;
}

void CheckGIFSignature(const TGIFSignature& signature) {
    if (!IsGIFSignature(signature.Bytes)) throw GIFException(gifmsg::BadSignature);
}

TGIFScreenLayout CheckGIFScreen(const TGIFScreenDescriptor& screen) {
    TGIFScreenLayout l;
    l.Width = screen.ScreenWidth;
    l.Height = screen.ScreenHeight;
    l.GlobalColors = GIFColorTableEntries(screen.PackedFields);
    l.Sorted = (screen.PackedFields & 0x08) != 0;
    return l;
}

void TGIFHeader::Clear() {
    signature_ = {};
    descriptor_ = {};
    colorMap_.Clear();
    colorMap_.Sorted = false;
}

void TGIFHeader::CopyFrom(const TGIFHeader& other) {
    signature_ = other.signature_;
    descriptor_ = other.descriptor_;
    static_cast<TGIFColorMap&>(colorMap_) = static_cast<const TGIFColorMap&>(other.colorMap_);
}

void TGIFHeader::LoadFromStream(TStream& stream) {
    const TGIFSignature signature = ReadGIFSignature(stream);
    signature_ = signature.Bytes;
    CheckGIFSignature(signature);
    descriptor_ = ReadGIFScreenDescriptor(stream);
    const TGIFScreenLayout screen = CheckGIFScreen(descriptor_);
    colorMap_.Clear();
    colorMap_.Sorted = screen.Sorted;
    if (screen.GlobalColors > 0) colorMap_.LoadFromStream(stream, screen.GlobalColors);
}

void TGIFTrailer::LoadFromStream(TStream& stream) {
    std::uint8_t b;
    if (!gifio::TryReadByte(stream, b)) return;
    if (b != kGIFTrailer) ReportWarning(GIFWarningSeverity, gifmsg::BadTrailer);
}

}  // namespace vx
