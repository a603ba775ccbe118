#include "formats/TargaCodec.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "formats/Decompressors.h"
#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TTarga, nullptr)

namespace {

constexpr std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

// What the image type says about the pixels.
enum Kind { kNone, kMapped, kTrue, kGrey };

Kind KindOf(std::uint8_t imageType) {
    switch (imageType) {
        case 1:
        case 9: return kMapped;
        case 2:
        case 10: return kTrue;
        case 3:
        case 11: return kGrey;
        default: return kNone;
    }
}

bool IsRunLength(std::uint8_t imageType) { return imageType >= 9 && imageType <= 11; }

bool EndsWithBmp(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    // The cast is needed because toupper is undefined for negative values, which a plain char
    // holds for non-ASCII bytes.
    for (char& c : tail) c = char(std::toupper(static_cast<unsigned char>(c)));
    return tail == ".BMP";
}

}  // namespace

TTargaHeader TTargaHeader::Parse(const std::uint8_t (&b)[kSize]) {
    TTargaHeader h;
    h.IDLength = b[0];
    h.ColorMapType = b[1];
    h.ImageType = b[2];
    h.ColorMapFirstIndex = Le16(b + 3);
    h.ColorMapLength = Le16(b + 5);
    h.ColorMapEntrySize = b[7];
    h.XOrigin = Le16(b + 8);
    h.YOrigin = Le16(b + 10);
    h.Width = Le16(b + 12);
    h.Height = Le16(b + 14);
    h.PixelDepth = b[16];
    h.Descriptor = b[17];
    return h;
}

void TTargaHeader::Serialize(std::uint8_t (&b)[kSize]) const {
    b[0] = IDLength;
    b[1] = ColorMapType;
    b[2] = ImageType;
    PutLe16(b + 3, ColorMapFirstIndex);
    PutLe16(b + 5, ColorMapLength);
    b[7] = ColorMapEntrySize;
    PutLe16(b + 8, XOrigin);
    PutLe16(b + 10, YOrigin);
    PutLe16(b + 12, Width);
    PutLe16(b + 14, Height);
    b[16] = PixelDepth;
    b[17] = Descriptor;
}

// ---------------------------------------------------------------------------

TTarga::TTarga() {
    image_.SetPixelFormat(TPixelFormat::pf32bit);
    alpha_.SetPixelFormat(TPixelFormat::pf32bit);
    // Whatever is assigned to the bitmaps, they go back to 32 bits per pixel.
    image_.OnChange = [this](void*) {
        if (image_.PixelFormat() != TPixelFormat::pf32bit) image_.SetPixelFormat(TPixelFormat::pf32bit);
    };
    alpha_.OnChange = [this](void*) {
        if (alpha_.PixelFormat() != TPixelFormat::pf32bit) alpha_.SetPixelFormat(TPixelFormat::pf32bit);
    };
}

void TTarga::ForceFormats() {
    if (image_.PixelFormat() != TPixelFormat::pf32bit) image_.SetPixelFormat(TPixelFormat::pf32bit);
    if (alpha_.PixelFormat() != TPixelFormat::pf32bit) alpha_.SetPixelFormat(TPixelFormat::pf32bit);
}

void TTarga::Draw(TCanvas& canvas, const TRect& rect) {
    if (image_.Empty()) return;
    canvas.StretchBitmap(rect, image_);
}

void TTarga::DecodeRow(const std::uint8_t* src, std::size_t count, int row, int kind) {
    const int depth = header_.PixelDepth;
    const std::size_t pixelBytes = std::size_t(depth / 8);
    const std::size_t pixels = std::min(count / pixelBytes, std::size_t(image_.Width()));
    std::uint8_t* d = image_.ScanLine(row);
    switch (kind) {
        case kMapped:
            for (std::size_t x = 0; x < pixels; ++x) {
                const TTargaPaletteEntry& e = palette_[src[x]];
                d[4 * x] = e.Blue;
                d[4 * x + 1] = e.Green;
                d[4 * x + 2] = e.Red;
            }
            break;
        case kGrey:
            for (std::size_t x = 0; x < pixels; ++x) d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = src[x];
            break;
        case kTrue:
            if (depth == 16) {
                for (std::size_t x = 0; x < pixels; ++x) {
                    const unsigned v = Le16(src + 2 * x);
                    d[4 * x] = std::uint8_t((v & 31) * 8);
                    d[4 * x + 1] = std::uint8_t(((v >> 5) & 31) * 8);
                    d[4 * x + 2] = std::uint8_t(((v >> 10) & 31) * 8);
                }
            } else if (depth == 24) {
                for (std::size_t x = 0; x < pixels; ++x) std::memcpy(d + 4 * x, src + 3 * x, 3);
            } else {
                std::uint8_t* a = alpha_.ScanLine(row);
                for (std::size_t x = 0; x < pixels; ++x) {
                    std::memcpy(d + 4 * x, src + 4 * x, 3);
                    a[4 * x] = a[4 * x + 1] = a[4 * x + 2] = src[4 * x + 3];
                }
            }
            break;
        default: break;
    }
}

void TTarga::LoadFromStream(TStream& stream) {
    std::uint8_t raw[TTargaHeader::kSize];
    stream.ReadBuffer(raw, sizeof raw);
    header_ = TTargaHeader::Parse(raw);

    std::string id(header_.IDLength, '\0');
    if (!id.empty()) stream.ReadBuffer(id.data(), id.size());
    imageID_ = std::move(id);

    // Colour map entry k goes to palette entry k; the first-index field is
    // not applied. Entries past the palette's end are read and dropped so
    // that the pixel data is still found.
    palette_.fill({});
    if (header_.ColorMapType == 1) {
        std::size_t entryBytes = 0;
        switch (header_.ColorMapEntrySize) {
            case 15:
            case 16: entryBytes = 2; break;
            case 24: entryBytes = 3; break;
            case 32: entryBytes = 4; break;
            default: break;
        }
        if (entryBytes) {
            std::vector<std::uint8_t> map(std::size_t(header_.ColorMapLength) * entryBytes);
            if (!map.empty()) stream.ReadBuffer(map.data(), map.size());
            const std::size_t n = std::min<std::size_t>(header_.ColorMapLength, kPaletteSize);
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint8_t* p = map.data() + k * entryBytes;
                TTargaPaletteEntry& e = palette_[k];
                if (entryBytes == 2) {
                    const unsigned v = Le16(p);
                    e.Blue = std::uint8_t((v & 31) * 8);
                    e.Green = std::uint8_t(((v >> 5) & 31) * 8);
                    e.Red = std::uint8_t(((v >> 10) & 31) * 8);
                } else {
                    e.Blue = p[0];
                    e.Green = p[1];
                    e.Red = p[2];
                    e.Alpha = entryBytes == 4 ? p[3] : 0;
                }
            }
        }
    }

    const Kind kind = KindOf(header_.ImageType);
    const int depth = header_.PixelDepth;
    switch (header_.ImageType) {
        case 0: TargaType = TTargaType::ttNoImageData; break;
        case 1: TargaType = TTargaType::ttColorMapedImage; break;
        case 2: TargaType = TTargaType::ttTrueColorImage; break;
        case 3: TargaType = TTargaType::ttBlackAndWhiteImage; break;
        case 9: TargaType = TTargaType::ttRLEColorMapedImage; break;
        case 10: TargaType = TTargaType::ttRLETrueColorImage; break;
        case 11: TargaType = TTargaType::ttRLEBlackAndWhiteImage; break;
        default: break;
    }
    if (kind == kMapped || kind == kGrey) ColorDepth = TTargaColorDepthType::cd8bit;
    if (kind == kTrue) {
        if (depth == 16) ColorDepth = TTargaColorDepthType::cd16bit;
        if (depth == 24) ColorDepth = TTargaColorDepthType::cd24bit;
        if (depth == 32) ColorDepth = TTargaColorDepthType::cd32bit;
    }
    IncludeAlphaChannel = kind == kTrue && depth == 32;

    // Both bitmaps take the header's size, black until decoded (the size
    // check against the picture limit happens in SetSize).
    const int width = header_.Width, height = header_.Height;
    for (TBitmap* b : {&image_, &alpha_}) {
        b->SetPixelFormat(TPixelFormat::pf32bit);
        b->SetSize(width, height);
        if (b->BitsSize()) std::memset(b->Bits(), 0, b->BitsSize());
    }

    const bool decodable = ((kind == kMapped || kind == kGrey) && depth == 8) ||
                           (kind == kTrue && (depth == 16 || depth == 24 || depth == 32));
    if (decodable && width > 0 && height > 0) {
        const std::size_t rowSize = CheckedMul(std::size_t(width), std::size_t(depth / 8));
        const bool rle = IsRunLength(header_.ImageType);
        std::vector<std::uint8_t> buffer(rle ? 2 * rowSize : rowSize);
        std::vector<std::uint8_t> row(rle ? rowSize : 0);
        for (int r = 0; r < height; ++r) {
            const int y = header_.TopToBottom() ? r : height - 1 - r;
            if (!rle) {
                const std::size_t got = stream.Read(buffer.data(), rowSize);
                DecodeRow(buffer.data(), got, y, kind);
                if (got < rowSize) break;  // truncated: the rest stays black
            } else {
                const std::size_t got = stream.Read(buffer.data(), buffer.size());
                const TDecodeResult res = DecodeTargaRLE(std::span<const std::uint8_t>(buffer.data(), got),
                                                         std::span<std::uint8_t>(row), depth);
                DecodeRow(row.data(), res.Produced, y, kind);
                // Stand right after the last byte this row used.
                if (got > res.Consumed) stream.Seek(-std::int64_t(got - res.Consumed), TSeekOrigin::soCurrent);
                if (res.Produced < rowSize) break;
            }
        }
    }
    Changed();
}

// Appends one row as packets of at most 128 pixels. Pixels A A A B C give 130, A, then 1, B, C: 11
// bytes instead of 15. Since each call handles one row, packets do not cross row ends. An empty
// row adds nothing.
void EncodeTargaRLE24(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
    const std::size_t w = row.size() / 3;
    auto same = [&](std::size_t a, std::size_t b) { return std::memcmp(&row[3 * a], &row[3 * b], 3) == 0; };
    std::size_t i = 0;
    while (i < w) {
        if (i + 1 < w && same(i, i + 1)) {
            std::size_t n = 2;
            while (i + n < w && n < 128 && same(i, i + n)) ++n;
            // The high bit marks a run and the low 7 bits hold the count minus 1. A run of 300
            // equal pixels is split into 128, 128 and 44, with the headers 255, 255 and 171.
            out.push_back(std::uint8_t(128 + n - 1));
            out.insert(out.end(), &row[3 * i], &row[3 * i] + 3);
            i += n;
        } else {
            const std::size_t start = i;
            std::size_t n = 1;
            ++i;
            // A literal packet stops before a pixel that equals its successor, so that the pair
            // can start a run. For A B B the literal holds only A.
            while (i < w && n < 128 && !(i + 1 < w && same(i, i + 1))) {
                ++n;
                ++i;
            }
            out.push_back(std::uint8_t(n - 1));
            out.insert(out.end(), &row[3 * start], &row[3 * start] + 3 * n);
        }
    }
}

void TTarga::SaveToStream(TStream& stream) {
    ForceFormats();
    const int width = image_.Width(), height = image_.Height();
    TTargaHeader h;
    h.Width = std::uint16_t(width);
    h.Height = std::uint16_t(height);
    std::uint8_t raw[TTargaHeader::kSize];
    std::vector<std::uint8_t> out;

    if (TargaType == TTargaType::ttRLETrueColorImage) {
        h.ImageType = 10;
        h.PixelDepth = 24;
        h.Serialize(raw);
        stream.WriteBuffer(raw, sizeof raw);
        std::vector<std::uint8_t> bgr(std::size_t(width) * 3);
        for (int y = height - 1; y >= 0; --y) {
            const std::uint8_t* s = image_.ScanLine(y);
            for (int x = 0; x < width; ++x) std::memcpy(&bgr[3 * std::size_t(x)], s + 4 * std::size_t(x), 3);
            out.clear();
            EncodeTargaRLE24(bgr, out);
            if (!out.empty()) stream.WriteBuffer(out.data(), out.size());
        }
        return;
    }

    if (alpha_.Width() != width || alpha_.Height() != height) alpha_.SetSize(width, height);
    const std::size_t bpp = ColorDepth == TTargaColorDepthType::cd16bit   ? 2
                            : ColorDepth == TTargaColorDepthType::cd32bit ? 4
                                                                          : 3;
    h.ImageType = 2;
    h.PixelDepth = std::uint8_t(8 * bpp);
    h.Serialize(raw);
    stream.WriteBuffer(raw, sizeof raw);
    out.resize(std::size_t(width) * bpp);
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* s = image_.ScanLine(y);
        const std::uint8_t* a = alpha_.ScanLine(y);
        for (std::size_t x = 0; x < std::size_t(width); ++x) {
            const std::uint8_t b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2];
            std::uint8_t* d = &out[bpp * x];
            if (bpp == 2) {
                PutLe16(d, std::uint16_t((b >> 3) | ((g >> 3) << 5) | ((r >> 3) << 10)));
            } else {
                d[0] = b;
                d[1] = g;
                d[2] = r;
                if (bpp == 4) d[3] = a[4 * x];
            }
        }
        if (!out.empty()) stream.WriteBuffer(out.data(), out.size());
    }
}

// The extension decides the format. A BMP gets the image only; the alpha plane is not part of it.
void TTarga::SaveToFile(const std::string& fileName) {
    if (EndsWithBmp(fileName)) {
        ForceFormats();
        image_.SaveToFile(fileName);
        return;
    }
    TGraphic::SaveToFile(fileName);
}

// The clipboard block is a 32-bit little-endian length followed by a complete Targa file. Other
// formats, and blocks too short for the length, are ignored and leave the picture unchanged.
void TTarga::LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette&) {
    if (format != kClipboardFormat || data.Bytes.size() < 4) return;
    ByteReader reader(data.Bytes.data(), data.Bytes.size());
    const std::size_t n = std::min<std::size_t>(reader.ReadU32LE(), reader.Remaining());
    TMemoryStream stream(data.Bytes.data() + 4, n);
    LoadFromStream(stream);
}

void TTarga::SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette) {
    TMemoryStream stream;
    SaveToStream(stream);
    const std::uint32_t n = std::uint32_t(stream.Size());
    data.Bytes.clear();
    data.Bytes.reserve(4 + n);
    for (int i = 0; i < 4; ++i) data.Bytes.push_back(std::uint8_t(n >> (8 * i)));
    data.Bytes.insert(data.Bytes.end(), stream.Data().begin(), stream.Data().end());
    format = kClipboardFormat;
    palette.clear();
}

void TTarga::WriteData(TStream& stream) {
    std::string name = ClassName();
    if (name.size() > 63) name.resize(63);
    const std::uint8_t len = std::uint8_t(name.size());
    stream.WriteBuffer(&len, 1);
    stream.WriteBuffer(name.data(), name.size());
    TargaType = TTargaType::ttTrueColorImage;
    ColorDepth = TTargaColorDepthType::cd32bit;
    SaveToStream(stream);
}

void TTarga::ReadData(TStream& stream) {
    const std::uint8_t len = stream.ReadU8();
    stream.Seek(len, TSeekOrigin::soCurrent);
    const std::int64_t start = stream.Position();
    char magic[2] = {0, 0};
    const std::size_t got = stream.Read(magic, 2);
    stream.SetPosition(start);
    if (got == 2 && magic[0] == 'B' && magic[1] == 'M') {
        image_.LoadFromStream(stream);
        ForceFormats();
        Changed();
    } else {
        LoadFromStream(stream);
    }
}

void TTarga::Assign(const TGraphic* source) {
    if (source == this) return;
    if (const auto* t = dynamic_cast<const TTarga*>(source)) {
        image_.Assign(&t->image_);
        alpha_.Assign(&t->alpha_);
        ForceFormats();
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

// ---------------------------------------------------------------------------

namespace {

bool IsTrueColour(TTargaType t) {
    return t == TTargaType::ttTrueColorImage || t == TTargaType::ttRLETrueColorImage;
}

// Grey counts with the mapped types because both store 8-bit pixels, and the setters tie both to
// cd8bit.
bool IsMappedOrGrey(TTargaType t) {
    return t == TTargaType::ttColorMapedImage || t == TTargaType::ttRLEColorMapedImage ||
           t == TTargaType::ttBlackAndWhiteImage || t == TTargaType::ttRLEBlackAndWhiteImage;
}

// Keeps the choice of run-length coding. Types that are not true colour come back unchanged.
TTargaType MappedCounterpart(TTargaType t) {
    if (t == TTargaType::ttTrueColorImage) return TTargaType::ttColorMapedImage;
    if (t == TTargaType::ttRLETrueColorImage) return TTargaType::ttRLEColorMapedImage;
    return t;
}

// Run-length types stay run-length; everything else, ttNoImageData included, becomes plain true
// colour.
TTargaType TrueColourCounterpart(TTargaType t) {
    if (t == TTargaType::ttRLEColorMapedImage || t == TTargaType::ttRLEBlackAndWhiteImage)
        return TTargaType::ttRLETrueColorImage;
    if (IsTrueColour(t)) return t;
    return TTargaType::ttTrueColorImage;
}

}  // namespace

TTargaImage::TTargaImage(void*) {
    targa_.OnChange = [this](void*) { TargaChanged(); };
    PushToTarga();
}

// targa_ is destroyed after this body has run, so the handler is removed to keep it from calling
// into a half-destroyed object.
TTargaImage::~TTargaImage() { targa_.OnChange = nullptr; }

// The downward half of the synchronisation; TargaChanged is the upward half. The setters below
// adjust all three fields before calling this, so targa_ does not see a half-updated combination.
void TTargaImage::PushToTarga() {
    targa_.TargaType = targaType_;
    targa_.ColorDepth = colorDepth_;
    targa_.IncludeAlphaChannel = includeAlpha_;
}

// The type follows the depth: a run-length true colour type becomes run-length mapped at 8 bits
// and returns to run-length true colour at 24. Choosing 32 bits does not switch alpha on by
// itself.
void TTargaImage::SetColorDepth(TTargaColorDepthType depth) {
    colorDepth_ = depth;
    if (depth == TTargaColorDepthType::cd8bit) {
        targaType_ = MappedCounterpart(targaType_);
    } else if (IsMappedOrGrey(targaType_) || targaType_ == TTargaType::ttNoImageData) {
        targaType_ = TrueColourCounterpart(targaType_);
    }
    if (depth != TTargaColorDepthType::cd32bit) includeAlpha_ = false;
    PushToTarga();
}

void TTargaImage::SetTargaType(TTargaType type) {
    targaType_ = type;
    if (IsMappedOrGrey(type)) {
        colorDepth_ = TTargaColorDepthType::cd8bit;
        includeAlpha_ = false;
    } else if (IsTrueColour(type) && colorDepth_ == TTargaColorDepthType::cd8bit) {
        // True colour cannot stay at 8 bits, so it moves to 24; a depth of 16, 24 or 32 is kept.
        colorDepth_ = TTargaColorDepthType::cd24bit;
    }
    PushToTarga();
}

// Switching alpha on also changes depth and type, while switching it off leaves both as they are.
void TTargaImage::SetIncludeAlphaChannel(bool value) {
    includeAlpha_ = value;
    if (value) {
        colorDepth_ = TTargaColorDepthType::cd32bit;
        // The run-length writer keeps no alpha: alpha means uncompressed.
        targaType_ = TTargaType::ttTrueColorImage;
    }
    PushToTarga();
}

void TTargaImage::SetBounds(int width, int height) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
}

// Settings and bounds are updated before OnChange fires, so a listener already sees the values of
// the new picture.
void TTargaImage::TargaChanged() {
    targaType_ = targa_.TargaType;
    colorDepth_ = targa_.ColorDepth;
    includeAlpha_ = targa_.IncludeAlphaChannel;
    if (AutoSize) SetBounds(targa_.ImageBitmap().Width(), targa_.ImageBitmap().Height());
    if (OnChange) OnChange(this);
}

void TTargaImage::Paint(TCanvas& canvas) {
    const TBitmap& b = ViewType == TTargaViewType::tvAlphaChannel ? targa_.AlphaBitmap() : targa_.ImageBitmap();
    if (b.Empty()) return;
    // Unstretched, the picture is drawn at its own size from the top left corner, whatever the
    // bounds are.
    const TRect dest = Stretch ? TRect(0, 0, width_, height_) : TRect(0, 0, b.Width(), b.Height());
    canvas.StretchBitmap(dest, b);
}

}  // namespace vx
