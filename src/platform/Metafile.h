// The platform's metafile (.wmf, .emf) and icon (.ico) graphics.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphics.h"

namespace vx {

// A Windows metafile or enhanced metafile, kept as its records and rendered
// onto a canvas by playing them back.
class TMetafile : public TGraphic {
    VX_GRAPHIC_CLASS(TMetafile)
public:
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Empty() const override { return data_.empty(); }
    bool Enhanced() const { return enhanced_; }

    void Draw(TCanvas& canvas, const TRect& rect) override;
    void LoadFromStream(TStream& stream) override;
    // The size from the header (the records of a plain WMF); no depth.
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    void SaveToStream(TStream& stream) override;
    void Assign(const TGraphic* source) override;

    const std::vector<std::uint8_t>& Data() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
    bool enhanced_ = false;
    int width_ = 0;
    int height_ = 0;
};

// The directory of an .ico file: ICONDIR (reserved 0, type 1, count) and
// one ICONDIRENTRY per image, as the file stores them.
struct TIconDirEntry {
    std::uint8_t Width = 0;   // 0 means 256
    std::uint8_t Height = 0;  // 0 means 256
    std::uint8_t ColorCount = 0;
    std::uint8_t Reserved = 0;
    std::uint16_t Planes = 0;
    std::uint16_t BitCount = 0;
    std::uint32_t BytesInRes = 0;
    std::uint32_t ImageOffset = 0;
};

struct TIconDirectory {
    std::uint16_t Reserved = 0;
    std::uint16_t Type = 0;
    std::vector<TIconDirEntry> Entries;
};

// The image an icon shows: the largest, of the most bits among equals, and
// where its bytes lie (cut to the end of the file).
struct TIconChoice {
    std::size_t Index = 0;
    std::uint64_t Offset = 0;
    std::uint64_t Size = 0;
};

// Typed reads of the directory in file order; EReadError when cut short.
template <class Reader>
TIconDirectory ReadIconDirectory(Reader& r) {
    TIconDirectory d;
    d.Reserved = r.ReadU16LE();
    d.Type = r.ReadU16LE();
    const unsigned count = r.ReadU16LE();
    d.Entries.resize(count);
    for (TIconDirEntry& e : d.Entries) {
        e.Width = r.ReadU8();
        e.Height = r.ReadU8();
        e.ColorCount = r.ReadU8();
        e.Reserved = r.ReadU8();
        e.Planes = r.ReadU16LE();
        e.BitCount = r.ReadU16LE();
        e.BytesInRes = r.ReadU32LE();
        e.ImageOffset = r.ReadU32LE();
    }
    return d;
}

// Judges a directory read from a file of fileSize bytes and chooses its
// image; raises EInvalidGraphic "Icône non valide" with what is refused. The
// directory type is 1 for an icon, 2 for a cursor (whose entries hold the
// hot spot where an icon's hold planes and bits: the choice is by area).
TIconChoice CheckIconDirectory(const TIconDirectory& d, std::uint64_t fileSize, std::uint16_t type = 1);

// A Windows icon: the largest image of an .ico file, with its transparency
// mask applied when drawn.
class TIcon : public TGraphic {
    VX_GRAPHIC_CLASS(TIcon)
public:
    int Width() const override { return image_.Width(); }
    int Height() const override { return image_.Height(); }
    bool Empty() const override { return image_.Empty(); }

    void Draw(TCanvas& canvas, const TRect& rect) override;
    void LoadFromStream(TStream& stream) override;
    // Size of the chosen image from the directory and that image's header.
    bool ReadInfo(TStream& stream, TPictureInfo& info) override;
    void SaveToStream(TStream& stream) override;
    void Assign(const TGraphic* source) override;
    bool AssignTo(TGraphic& dest) const override;

    // 32-bit image; the fourth byte is the opacity (0 transparent, 255 opaque).
    const TBitmap& Image() const { return image_; }

protected:
    // The directory type a file of this class has.
    virtual std::uint16_t DirectoryType() const { return 1; }

private:
    TBitmap image_;
    std::vector<std::uint8_t> data_;
};

// A Windows cursor (.cur): the icon layout with directory type 2, read as
// an icon (the hot spot is not used).
class TCursorIcon : public TIcon {
    VX_GRAPHIC_CLASS(TCursorIcon)
protected:
    std::uint16_t DirectoryType() const override { return 2; }
};

}  // namespace vx
