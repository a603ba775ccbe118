#include "formats/targa/TargaCodec.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/SafeMath.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TTarga, nullptr)

// ---------------------------------------------------------------------------
// The header and the pixel rows, shared with the reader family's TGA reader.

TTargaHeader ReadTargaHeader(TStream& stream) {
    TTargaHeader h;
    h.IDLength = stream.ReadU8();
    h.ColorMapType = stream.ReadU8();
    h.ImageType = stream.ReadU8();
    h.ColorMapFirstIndex = stream.ReadU16LE();
    h.ColorMapLength = stream.ReadU16LE();
    h.ColorMapEntrySize = stream.ReadU8();
    h.XOrigin = stream.ReadU16LE();
    h.YOrigin = stream.ReadU16LE();
    h.Width = stream.ReadU16LE();
    h.Height = stream.ReadU16LE();
    h.PixelDepth = stream.ReadU8();
    h.Descriptor = stream.ReadU8();
    return h;
}

void WriteTargaHeader(TStream& stream, const TTargaHeader& h) {
    stream.WriteU8(h.IDLength);
    stream.WriteU8(h.ColorMapType);
    stream.WriteU8(h.ImageType);
    stream.WriteU16LE(h.ColorMapFirstIndex);
    stream.WriteU16LE(h.ColorMapLength);
    stream.WriteU8(h.ColorMapEntrySize);
    stream.WriteU16LE(h.XOrigin);
    stream.WriteU16LE(h.YOrigin);
    stream.WriteU16LE(h.Width);
    stream.WriteU16LE(h.Height);
    stream.WriteU8(h.PixelDepth);
    stream.WriteU8(h.Descriptor);
}

TTargaKind TargaKind(std::uint8_t imageType) {
    switch (imageType) {
        case 1:
        case 9: return TTargaKind::tkColourMapped;
        case 2:
        case 10: return TTargaKind::tkTrueColour;
        case 3:
        case 11: return TTargaKind::tkGrey;
        default: return TTargaKind::tkNone;
    }
}

bool TargaRunLength(std::uint8_t imageType) { return imageType >= 9 && imageType <= 11; }

namespace {

// Large enough that a picture takes a few reads, small enough to stay in the
// processor's cache between the read and the decoding.
constexpr std::size_t kReadChunk = std::size_t(64) << 10;

}  // namespace

TTargaPixelReader::TTargaPixelReader(TStream& stream, int pixelBits, bool runLength, std::size_t rowBytes,
                                     std::size_t rows)
    : stream_(stream),
      rle_(pixelBits),
      runLength_(runLength),
      rowBytes_(rowBytes),
      unread_(runLength ? 0 : std::uint64_t(CheckedMul(rowBytes, rows))),
      buffer_(kReadChunk) {}

bool TTargaPixelReader::Refill() {
    if (ended_) return false;
    // What is left over is less than one packet header and pixel: it moves
    // to the front and the rest of the buffer is filled behind it.
    const std::size_t keep = end_ - begin_;
    if (keep && begin_) std::memmove(buffer_.data(), buffer_.data() + begin_, keep);
    begin_ = 0;
    end_ = keep;
    std::size_t want = buffer_.size() - keep;
    // Uncompressed rows take no more than the picture needs.
    if (!runLength_) want = std::size_t(std::min<std::uint64_t>(want, unread_));
    const std::size_t got = want ? stream_.Read(buffer_.data() + keep, want) : 0;
    if (!runLength_) unread_ -= got;
    end_ += got;
    if (got == 0) ended_ = true;
    return got != 0;
}

std::size_t TTargaPixelReader::ReadRow(std::uint8_t* row) {
    std::size_t filled = 0;
    if (!runLength_) {
        while (filled < rowBytes_) {
            if (begin_ == end_) {
                // A long row is read straight into place.
                if (rowBytes_ - filled >= buffer_.size()) {
                    const std::size_t want = std::size_t(std::min<std::uint64_t>(rowBytes_ - filled, unread_));
                    const std::size_t got = want ? stream_.Read(row + filled, want) : 0;
                    unread_ -= got;
                    filled += got;
                    break;
                }
                if (!Refill()) break;
            }
            const std::size_t k = std::min(rowBytes_ - filled, end_ - begin_);
            std::memcpy(row + filled, buffer_.data() + begin_, k);
            begin_ += k;
            filled += k;
        }
        return filled;
    }
    for (;;) {
        const TDecodeResult r =
            rle_.Decode(std::span<const std::uint8_t>(buffer_.data() + begin_, end_ - begin_),
                        std::span<std::uint8_t>(row + filled, rowBytes_ - filled), ended_);
        begin_ += r.Consumed;
        filled += r.Produced;
        // Short of the row end the decoder has used all it can of the
        // buffer: read on, and after the last byte make one more pass that
        // writes a literal pixel the data cuts.
        if (filled == rowBytes_ || ended_) break;
        Refill();
    }
    return filled;
}

void TTargaPixelReader::Finish() {
    if (runLength_ && rle_.PendingLiteral()) {
        // The rest of a literal packet that ran past the last row.
        std::uint64_t skip = std::uint64_t(rle_.PendingPixels()) * rle_.PixelBytes();
        const std::size_t inBuffer = std::size_t(std::min<std::uint64_t>(skip, end_ - begin_));
        begin_ += inBuffer;
        skip -= inBuffer;
        if (skip) stream_.Seek(std::int64_t(std::min<std::uint64_t>(skip, std::uint64_t(stream_.Remaining()))),
                               TSeekOrigin::soCurrent);
    }
    if (end_ > begin_) stream_.Seek(-std::int64_t(end_ - begin_), TSeekOrigin::soCurrent);
    begin_ = end_ = 0;
}

// ---------------------------------------------------------------------------

namespace {

bool EndsWithBmp(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = char(std::toupper(static_cast<unsigned char>(c)));
    return tail == ".BMP";
}

// A 16-bit pixel or colour map entry: 5 bits each of red, green and blue,
// each times 8; bit 15 is ignored.
inline void Put555(std::uint8_t* bgr, unsigned v) {
    bgr[0] = std::uint8_t((v & 31) * 8);
    bgr[1] = std::uint8_t(((v >> 5) & 31) * 8);
    bgr[2] = std::uint8_t(((v >> 10) & 31) * 8);
}

using TTargaPalette = std::array<TTargaPaletteEntry, TTarga::kPaletteSize>;

// The colour map into the palette: map entry k is the colour of pixel value
// first index + k (TGA 2.0, field 4.1: the first entry index says which
// colour the first stored entry is). Entries past the palette's end are read
// and dropped so that the pixel data is still found; entries the file does
// not supply are black.
TTargaPalette ReadTargaPalette(TStream& stream, const TTargaHeader& h, const TTargaLayout& layout) {
    TTargaPalette palette{};
    if (!layout.MapEntryBytes) return palette;
    const std::vector<std::uint8_t> map = stream.ReadBytes(layout.MapBytes);
    for (std::size_t k = 0; k < h.ColorMapLength; ++k) {
        const std::size_t v = std::size_t(h.ColorMapFirstIndex) + k;
        if (v >= palette.size()) break;
        const std::uint8_t* p = map.data() + k * layout.MapEntryBytes;
        TTargaPaletteEntry& e = palette[v];
        if (layout.MapEntryBytes == 2) {
            std::uint8_t bgr[3];
            Put555(bgr, unsigned(p[0] | (p[1] << 8)));
            e.Blue = bgr[0];
            e.Green = bgr[1];
            e.Red = bgr[2];
        } else {
            e.Blue = p[0];
            e.Green = p[1];
            e.Red = p[2];
            e.Alpha = layout.MapEntryBytes == 4 ? p[3] : 0;
        }
    }
    return palette;
}

// One file row of pixels that are not stored as the picture's own (colour
// map indices, grey values, 16-bit colours) into a 24-bit picture row.
void ConvertRow(const TTargaLayout& layout, const TTargaPalette& palette, const std::uint8_t* src,
                std::size_t pixels, std::uint8_t* d) {
    switch (layout.Kind) {
        case TTargaKind::tkColourMapped:
            for (std::size_t x = 0; x < pixels; ++x, d += 3) {
                const TTargaPaletteEntry& e = palette[src[x]];
                d[0] = e.Blue;
                d[1] = e.Green;
                d[2] = e.Red;
            }
            break;
        case TTargaKind::tkGrey:
            for (std::size_t x = 0; x < pixels; ++x, d += 3) d[0] = d[1] = d[2] = src[x];
            break;
        default:  // 16-bit true colour
            for (std::size_t x = 0; x < pixels; ++x, d += 3) Put555(d, unsigned(src[2 * x] | (src[2 * x + 1] << 8)));
            break;
    }
}

// The pixel data into a black picture of the header's size. File row r is
// picture row r for top-to-bottom files and height - 1 - r otherwise; data
// that ends early leaves the rest black.
TBitmap DecodeTarga(TStream& stream, const TTargaHeader& h, const TTargaLayout& layout,
                    const TTargaPalette& palette) {
    TBitmap picture;
    picture.SetPixelFormat(layout.Format);
    const std::size_t s = layout.PixelBytes;
    // 24- and 32-bit true colour rows are the picture's rows: read in place.
    const bool inPlace = layout.Kind == TTargaKind::tkTrueColour && s >= 3;
    // Uncompressed rows write exactly the bytes the data gives, so the
    // picture is made black only where the data ends; elsewhere it starts
    // black.
    const bool exactRows = layout.Decodable && !layout.RunLength;
    if (exactRows) picture.SetSizeForOverwrite(h.Width, h.Height);
    else picture.SetSizeZeroed(h.Width, h.Height);
    if (layout.Alpha) picture.SetAlphaFormat(TAlphaFormat::afDefined);
    if (!layout.Decodable || picture.Empty()) return picture;
    const int height = h.Height;
    const std::size_t used = inPlace ? layout.RowBytes : std::size_t(h.Width) * 3;
    auto pictureRow = [&](int r) { return picture.ScanLine(h.TopToBottom() ? r : height - 1 - r); };
    std::vector<std::uint8_t> row(inPlace ? 0 : layout.RowBytes);
    TTargaPixelReader reader(stream, h.PixelDepth, layout.RunLength, layout.RowBytes, std::size_t(height));
    for (int r = 0; r < height; ++r) {
        std::uint8_t* d = pictureRow(r);
        const std::size_t got = reader.ReadRow(inPlace ? d : row.data());
        // A pixel cut by the end of the data stays black.
        if (inPlace) std::memset(d + got / s * s, 0, got % s);
        else ConvertRow(layout, palette, row.data(), got / s, d);
        if (got < layout.RowBytes) {
            if (exactRows) {
                const std::size_t written = inPlace ? got : got / s * 3;
                std::memset(d + written, 0, used - written);
                for (int rest = r + 1; rest < height; ++rest) std::memset(pictureRow(rest), 0, used);
            }
            break;
        }
    }
    reader.Finish();
    return picture;
}

}  // namespace

TTargaLayout CheckTargaHeader(const TTargaHeader& h) {
    TTargaLayout l;
    l.Kind = TargaKind(h.ImageType);
    l.RunLength = TargaRunLength(h.ImageType);
    const int depth = h.PixelDepth;
    l.Decodable = ((l.Kind == TTargaKind::tkColourMapped || l.Kind == TTargaKind::tkGrey) && depth == 8) ||
                  (l.Kind == TTargaKind::tkTrueColour && (depth == 16 || depth == 24 || depth == 32));
    l.PixelBytes = std::size_t(depth / 8);
    l.RowBytes = CheckedMul(h.Width, l.PixelBytes);
    if (h.ColorMapType == 1) {
        switch (h.ColorMapEntrySize) {
            case 15:
            case 16: l.MapEntryBytes = 2; break;
            case 24: l.MapEntryBytes = 3; break;
            case 32: l.MapEntryBytes = 4; break;
            default: break;  // read nothing
        }
        l.MapBytes = CheckedMul(h.ColorMapLength, l.MapEntryBytes);
    }
    const bool trueColour32 = l.Kind == TTargaKind::tkTrueColour && depth == 32;
    l.Format = trueColour32 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    l.Alpha = trueColour32 && h.AlphaBits() != 0;
    // The class's two bitmaps are 32 bits per pixel, each within the limit.
    CheckPictureBytes(CheckedMul(AlignedRowBytes(h.Width, 32), h.Height));
    return l;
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

void TTarga::Materialize() const {
    if (!decoded_) return;
    decoded_ = false;
    const int w = image_.Width(), h = image_.Height();
    TBitmap alpha;
    alpha.SetPixelFormat(TPixelFormat::pf32bit);
    alpha.SetSizeZeroed(w, h);
    if (image_.PixelFormat() == TPixelFormat::pf32bit) {
        if (IncludeAlphaChannel)
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* s = image_.ScanLine(y);
                std::uint8_t* a = alpha.ScanLine(y);
                for (int x = 0; x < w; ++x) a[4 * x] = a[4 * x + 1] = a[4 * x + 2] = s[4 * x + 3];
            }
    } else {
        TBitmap wide;
        wide.SetPixelFormat(TPixelFormat::pf32bit);
        wide.SetSizeZeroed(w, h);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* s = image_.ScanLine(y);
            std::uint8_t* d = wide.ScanLine(y);
            for (int x = 0; x < w; ++x) std::memcpy(d + 4 * x, s + 3 * x, 3);
        }
        image_ = std::move(wide);
    }
    alpha_ = std::move(alpha);
}

TBitmap TTarga::TakePicture() {
    TBitmap picture = std::move(image_);
    decoded_ = false;
    alpha_.Clear();
    return picture;
}

void TTarga::ForceFormats() {
    Materialize();
    if (image_.PixelFormat() != TPixelFormat::pf32bit) image_.SetPixelFormat(TPixelFormat::pf32bit);
    if (alpha_.PixelFormat() != TPixelFormat::pf32bit) alpha_.SetPixelFormat(TPixelFormat::pf32bit);
}

void TTarga::Draw(TCanvas& canvas, const TRect& rect) {
    if (image_.Empty()) return;
    canvas.StretchBitmap(rect, ImageBitmap());
}

bool TTarga::ReadInfo(TStream& stream, TPictureInfo& info) {
    const TTargaHeader h = ReadTargaHeader(stream);
    const TTargaLayout layout = CheckTargaHeader(h);
    info.Width = h.Width;
    info.Height = h.Height;
    info.BitsPerPixel = 32;
    info.HasAlpha = layout.Alpha;
    return true;
}

void TTarga::LoadFromStream(TStream& stream) {
    const TTargaHeader h = ReadTargaHeader(stream);
    const TTargaLayout layout = CheckTargaHeader(h);
    const std::vector<std::uint8_t> id = stream.ReadBytes(h.IDLength);
    const TTargaPalette palette = ReadTargaPalette(stream, h, layout);
    TBitmap picture = DecodeTarga(stream, h, layout, palette);

    header_ = h;
    imageID_.assign(id.begin(), id.end());
    palette_ = palette;
    KeepKindOf(h, layout);
    image_ = std::move(picture);
    alpha_.Clear();
    decoded_ = true;
    Changed();
}

void TTarga::KeepKindOf(const TTargaHeader& h, const TTargaLayout& layout) {
    // An image type or depth the class does not know leaves the kind of the
    // last image read.
    switch (h.ImageType) {
        case 0: TargaType = TTargaType::ttNoImageData; break;
        case 1: TargaType = TTargaType::ttColorMapedImage; break;
        case 2: TargaType = TTargaType::ttTrueColorImage; break;
        case 3: TargaType = TTargaType::ttBlackAndWhiteImage; break;
        case 9: TargaType = TTargaType::ttRLEColorMapedImage; break;
        case 10: TargaType = TTargaType::ttRLETrueColorImage; break;
        case 11: TargaType = TTargaType::ttRLEBlackAndWhiteImage; break;
        default: break;
    }
    if (layout.Kind == TTargaKind::tkColourMapped || layout.Kind == TTargaKind::tkGrey)
        ColorDepth = TTargaColorDepthType::cd8bit;
    if (layout.Kind == TTargaKind::tkTrueColour) {
        if (h.PixelDepth == 16) ColorDepth = TTargaColorDepthType::cd16bit;
        if (h.PixelDepth == 24) ColorDepth = TTargaColorDepthType::cd24bit;
        if (h.PixelDepth == 32) ColorDepth = TTargaColorDepthType::cd32bit;
    }
    IncludeAlphaChannel = layout.Format == TPixelFormat::pf32bit;
}

void EncodeTargaRLE24(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
    const std::size_t w = row.size() / 3;
    auto same = [&](std::size_t a, std::size_t b) { return std::memcmp(&row[3 * a], &row[3 * b], 3) == 0; };
    std::size_t i = 0;
    while (i < w) {
        if (i + 1 < w && same(i, i + 1)) {
            std::size_t n = 2;
            while (i + n < w && n < 128 && same(i, i + n)) ++n;
            out.push_back(std::uint8_t(128 + n - 1));
            out.insert(out.end(), &row[3 * i], &row[3 * i] + 3);
            i += n;
        } else {
            const std::size_t start = i;
            std::size_t n = 1;
            ++i;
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
    std::vector<std::uint8_t> out;

    if (TargaType == TTargaType::ttRLETrueColorImage) {
        h.ImageType = 10;
        h.PixelDepth = 24;
        WriteTargaHeader(stream, h);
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
    WriteTargaHeader(stream, h);
    out.resize(std::size_t(width) * bpp);
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* s = image_.ScanLine(y);
        const std::uint8_t* a = alpha_.ScanLine(y);
        for (std::size_t x = 0; x < std::size_t(width); ++x) {
            const std::uint8_t b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2];
            std::uint8_t* d = &out[bpp * x];
            if (bpp == 2) {
                // Little-endian 5-5-5, bit 15 clear.
                const unsigned v = unsigned(b >> 3) | (unsigned(g >> 3) << 5) | (unsigned(r >> 3) << 10);
                d[0] = std::uint8_t(v);
                d[1] = std::uint8_t(v >> 8);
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

void TTarga::SaveToFile(const std::string& fileName) {
    if (EndsWithBmp(fileName)) {
        ForceFormats();
        image_.SaveToFile(fileName);
        return;
    }
    TGraphic::SaveToFile(fileName);
}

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
    TMemoryStream block;
    block.WriteU32LE(std::uint32_t(stream.Size()));
    block.WriteBuffer(stream.Data().data(), stream.Data().size());
    data.Bytes = std::move(block.Data());
    format = kClipboardFormat;
    palette.clear();
}

void TTarga::WriteData(TStream& stream) {
    std::string name = ClassName();
    if (name.size() > 63) name.resize(63);
    stream.WriteU8(std::uint8_t(name.size()));
    stream.WriteBuffer(name.data(), name.size());
    TargaType = TTargaType::ttTrueColorImage;
    ColorDepth = TTargaColorDepthType::cd32bit;
    SaveToStream(stream);
}

void TTarga::ReadData(TStream& stream) {
    Materialize();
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
        Materialize();
        t->Materialize();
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

bool IsMappedOrGrey(TTargaType t) {
    return t == TTargaType::ttColorMapedImage || t == TTargaType::ttRLEColorMapedImage ||
           t == TTargaType::ttBlackAndWhiteImage || t == TTargaType::ttRLEBlackAndWhiteImage;
}

TTargaType MappedCounterpart(TTargaType t) {
    if (t == TTargaType::ttTrueColorImage) return TTargaType::ttColorMapedImage;
    if (t == TTargaType::ttRLETrueColorImage) return TTargaType::ttRLEColorMapedImage;
    return t;
}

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

TTargaImage::~TTargaImage() { targa_.OnChange = nullptr; }

void TTargaImage::PushToTarga() {
    targa_.TargaType = targaType_;
    targa_.ColorDepth = colorDepth_;
    targa_.IncludeAlphaChannel = includeAlpha_;
}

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
        colorDepth_ = TTargaColorDepthType::cd24bit;
    }
    PushToTarga();
}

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
    const TRect dest = Stretch ? TRect(0, 0, width_, height_) : TRect(0, 0, b.Width(), b.Height());
    canvas.StretchBitmap(dest, b);
}

}  // namespace vx
