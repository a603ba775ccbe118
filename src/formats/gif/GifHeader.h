// The GIF header (signature and version), the logical screen with the
// global colour table, and the trailer, as parts of the GIF model.
#pragma once

#include <array>

#include "formats/gif/GifColorMap.h"
#include "formats/gif/GifFormat.h"
#include "formats/gif/GifTypes.h"

namespace vx {

// The signature as found: at the start of the data, or 4 bytes further
// (some files carry 4 bytes before it).
struct TGIFSignature {
    TGIFSignatureBytes Bytes{};
    int Offset = 0;
};

// What the logical screen descriptor gives the model.
struct TGIFScreenLayout {
    int Width = 0;
    int Height = 0;
    int GlobalColors = 0;  // entries of the global table, 0 without one
    bool Sorted = false;
};

// Reads the 6 signature bytes; when they do not begin with "GIF", the 6 bytes
// 4 further on. EReadError when the data ends first.
TGIFSignature ReadGIFSignature(TStream& stream);
// Raises GIFException "Invalid GIF signature" unless the bytes begin with
// "GIF" in any case (the version is not examined).
void CheckGIFSignature(const TGIFSignature& signature);
// The screen's size and global table; every value of the record is accepted.
TGIFScreenLayout CheckGIFScreen(const TGIFScreenDescriptor& screen);

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* image) : TGIFItem(image), colorMap_(this) {}
    TGIFHeader(const TGIFHeader&) = delete;
    TGIFHeader& operator=(const TGIFHeader&) = delete;

    // Signature, logical screen descriptor and global table.
    void LoadFromStream(TStream& stream) override;
    void Clear();
    void CopyFrom(const TGIFHeader& other);

    // "GIF" and the version characters as read.
    const std::array<char, 6>& Signature() const { return signature_; }
    const TGIFScreenDescriptor& Descriptor() const { return descriptor_; }
    int Width() const { return descriptor_.ScreenWidth; }
    int Height() const { return descriptor_.ScreenHeight; }
    int BackgroundColorIndex() const { return descriptor_.BackgroundColorIndex; }
    TGIFGlobalColorMap& ColorMap() { return colorMap_; }
    const TGIFGlobalColorMap& ColorMap() const { return colorMap_; }

private:
    std::array<char, 6> signature_{};
    TGIFScreenDescriptor descriptor_;
    TGIFGlobalColorMap colorMap_;
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    // Reads the trailer byte; anything but 0x3B is reported as a warning.
    void LoadFromStream(TStream& stream) override;
};

}  // namespace vx
