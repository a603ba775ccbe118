#include "formats/gif/GifFormat.h"

#include <cctype>

namespace vx {

bool IsGIFSignature(const TGIFSignatureBytes& s) {
    auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    return upper(s[0]) == 'G' && upper(s[1]) == 'I' && upper(s[2]) == 'F';
}

TGIFSignatureBytes ReadGIFSignatureBytes(TStream& stream) {
    TGIFSignatureBytes s{};
    stream.ReadBuffer(s.data(), s.size());
    return s;
}

TGIFScreenDescriptor ReadGIFScreenDescriptor(TStream& stream) {
    TGIFScreenDescriptor d;
    d.ScreenWidth = stream.ReadU16LE();
    d.ScreenHeight = stream.ReadU16LE();
    d.PackedFields = stream.ReadU8();
    d.BackgroundColorIndex = stream.ReadU8();
    d.AspectRatio = stream.ReadU8();
    return d;
}

TGIFImageDescriptor ReadGIFImageDescriptor(TStream& stream, std::uint8_t separator) {
    TGIFImageDescriptor d;
    d.Separator = separator;
    d.Left = stream.ReadU16LE();
    d.Top = stream.ReadU16LE();
    d.Width = stream.ReadU16LE();
    d.Height = stream.ReadU16LE();
    d.PackedFields = stream.ReadU8();
    return d;
}

}  // namespace vx
