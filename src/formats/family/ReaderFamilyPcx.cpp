#include "formats/family/ReaderFamilyPcx.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/Decompressors.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TPCXGraphic, &TBitmap::StaticClass())

namespace {

constexpr std::size_t kPaletteBlock = 769;

TPalette GrayPalette(std::size_t n, unsigned step) {
    TPalette p(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = std::uint8_t(i * step);
        p[i] = {v, v, v, 0};
    }
    return p;
}

// The 256-colour block at the end of an 8-bit file, after the header: marker
// 12, then 768 bytes of red, green, blue. Leaves the stream where it was.
bool ReadPaletteBlock(TStream& stream, TPalette& palette) {
    const std::int64_t pos = stream.Position();
    const std::int64_t size = stream.Size();
    bool found = false;
    if (size - std::int64_t(kPaletteBlock) >= pos) {
        stream.SetPosition(size - std::int64_t(kPaletteBlock));
        std::uint8_t block[kPaletteBlock];
        if (stream.Read(block, sizeof block) == sizeof block && block[0] == 12) {
            palette.resize(256);
            for (std::size_t i = 0; i < 256; ++i)
                palette[i] = {block[1 + 3 * i], block[2 + 3 * i], block[3 + 3 * i], 0};
            found = true;
        }
    }
    stream.SetPosition(pos);
    return found;
}

// The palette of a picture below 24 bits; hasBlock tells whether an 8-bit
// file ends in the 769-byte palette block.
TPalette PcxGraphicPalette(TStream& stream, const TPcxHeader& h, const TPcxGraphicLayout& layout, bool& hasBlock) {
    hasBlock = false;
    TPalette palette;
    switch (layout.Format) {
        case TPixelFormat::pf24bit: break;
        case TPixelFormat::pf1bit: palette = {{0, 0, 0, 0}, {255, 255, 255, 0}}; break;
        default: {
            TPalette block;
            if (layout.Format == TPixelFormat::pf8bit) hasBlock = ReadPaletteBlock(stream, block);
            if (h.Version == 3) {
                palette = SystemPalette16();  // version 3 carries no palette
            } else if (layout.Format == TPixelFormat::pf4bit) {
                if (h.PaletteInfo == 2) {
                    palette = GrayPalette(16, 16);
                } else {
                    palette.resize(16);
                    for (std::size_t i = 0; i < 16; ++i)
                        palette[i] = {h.Palette16[3 * i], h.Palette16[3 * i + 1], h.Palette16[3 * i + 2], 0};
                }
            } else if (hasBlock) {
                palette = std::move(block);
            } else {
                // No palette block: a grayscale file gets the gray ramp, any
                // other stays black.
                palette = h.PaletteInfo == 2 ? GrayPalette(256, 1) : TPalette(256);
            }
            break;
        }
    }
    return palette;
}

// The decoded lines of the picture data, dataBytes bytes from the stream's
// position: run-length decoded as one run (a run may go on into the next
// line) or stored bytes, read in pieces. After the data's end every line is
// zero.
class TPcxLineReader {
public:
    TPcxLineReader(TStream& stream, std::uint64_t dataBytes, std::size_t lineBytes, bool runLength)
        : stream_(stream), unread_(dataBytes), runLength_(runLength), line_(lineBytes), buffer_(kReadChunk) {}

    const std::uint8_t* Next() {
        std::size_t filled = 0;
        while (!ended_ && filled < line_.size()) {
            const std::span<const std::uint8_t> source(buffer_.data() + begin_, end_ - begin_);
            const std::span<std::uint8_t> dest(line_.data() + filled, line_.size() - filled);
            TDecodeResult r;
            if (runLength_) {
                r = rle_.Decode(source, dest);
            } else {
                r.Consumed = r.Produced = std::min(source.size(), dest.size());
                if (r.Produced) std::memcpy(dest.data(), source.data(), r.Produced);
            }
            begin_ += r.Consumed;
            filled += r.Produced;
            if (filled < line_.size() && !Refill()) ended_ = true;
        }
        if (filled < line_.size()) std::memset(line_.data() + filled, 0, line_.size() - filled);
        return line_.data();
    }

private:
    static constexpr std::size_t kReadChunk = std::size_t(64) << 10;

    bool Refill() {
        // What is left is at most a run byte waiting for its value.
        const std::size_t keep = end_ - begin_;
        if (keep && begin_) std::memmove(buffer_.data(), buffer_.data() + begin_, keep);
        begin_ = 0;
        end_ = keep;
        const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer_.size() - keep, unread_));
        const std::size_t got = want ? stream_.Read(buffer_.data() + keep, want) : 0;
        unread_ -= got;
        end_ += got;
        return got != 0;
    }

    TStream& stream_;
    std::uint64_t unread_;
    bool runLength_;
    TPCXRLEStream rle_;
    std::vector<std::uint8_t> line_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool ended_ = false;
};

// Red, green and blue planes, a third of the line each, into a 24-bit row
// of w pixels; pixels beyond the planes black.
void PlanesToRow(const std::uint8_t* s, std::size_t lineLength, std::size_t w, std::uint8_t* d) {
    const std::size_t q = lineLength / 3;
    const std::size_t k = std::min(w, q);
    const std::uint8_t *red = s, *green = s + q, *blue = s + 2 * q;
    for (std::size_t x = 0; x < k; ++x, d += 3) {
        d[0] = blue[x];
        d[1] = green[x];
        d[2] = red[x];
    }
    std::memset(d, 0, 3 * (w - k));
}

// The 24-bit rows, a line at a time, as DecodePcxGraphic makes them.
class TPcxRows : public IRowSource {
public:
    TPcxRows(std::unique_ptr<TStream> file, const TPcxGraphicLayout& layout)
        : file_(std::move(file)),
          layout_(layout),
          lines_(*file_, std::uint64_t(file_->Remaining()), layout.LineBytes, layout.RunLength) {}
    int Width() const override { return layout_.Width; }
    int Height() const override { return layout_.Height; }
    void Read(std::uint8_t* const* rows, int count) override {
        for (int i = 0; i < count; ++i)
            PlanesToRow(lines_.Next(), layout_.LineBytes, std::size_t(layout_.Width), rows[i]);
    }

private:
    std::unique_ptr<TStream> file_;
    TPcxGraphicLayout layout_;
    TPcxLineReader lines_;
};

}  // namespace

std::unique_ptr<IRowSource> OpenPcxRows(const std::string& path) {
    try {
        auto file = std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyWrite);
        const TPcxGraphicLayout layout = CheckPcxGraphicLayout(ReadPcxHeader(*file));
        if (layout.Format != TPixelFormat::pf24bit || layout.Width <= 0 || layout.Height <= 0) return nullptr;
        return std::make_unique<TPcxRows>(std::move(file), layout);
    } catch (const std::exception&) {
        return nullptr;  // the whole-picture reader reports it
    }
}

TPcxGraphicLayout CheckPcxGraphicHeader(const TPcxHeader& h) {
    const TPcxGraphicLayout l = CheckPcxGraphicLayout(h);
    CheckPictureBytes(CheckedMul(AlignedRowBytes(std::size_t(l.Width), BitsPerPixel(l.Format)), std::size_t(l.Height)));
    return l;
}

TPcxGraphicLayout CheckPcxGraphicLayout(const TPcxHeader& h) {
    if (h.Manufacturer != 10 && h.Manufacturer != 205) throw Exception("Not a PCX or SCR file.");
    TPcxGraphicLayout l;
    const unsigned bits = h.BitsPerPixel, planes = h.Planes;
    if (bits == 1 && planes == 1) l.Format = TPixelFormat::pf1bit;
    else if (bits == 1 && planes == 4) l.Format = TPixelFormat::pf4bit;
    else if (bits == 8 && planes == 1) l.Format = TPixelFormat::pf8bit;
    else if (bits == 8 && planes == 3) l.Format = TPixelFormat::pf24bit;
    else throw Exception("PCX: wrong pixel format");
    l.Width = h.Width();
    if (l.Width < 0) throw Exception("PCX: negative width (XMax below XMin)");
    l.Height = h.Height();
    if (l.Height < 0) throw Exception("PCX: negative height (YMax below YMin)");
    l.LineBytes = std::size_t(planes) * h.BytesPerLine;
    l.RunLength = h.Encoding == 1;
    return l;
}

void TPCXGraphic::DecodePcxGraphic(TStream& stream, std::uint64_t dataBytes, const TPcxGraphicLayout& layout,
                                   const TPalette& palette) {
    SetPixelFormat(layout.Format);
    SetSize(layout.Width, layout.Height);
    if (!palette.empty()) SetPalette(palette);
    if (Empty()) return;

    // One line of all planes at a time, the data read in 64 KB pieces and
    // decoded as one run: a run may go on into the next line. Once the data
    // ends, the rest of the picture comes from zero lines.
    TPcxLineReader lines(stream, dataBytes, layout.LineBytes, layout.RunLength);
    const std::size_t w = std::size_t(layout.Width);
    const std::size_t lineLength = layout.LineBytes;
    for (int y = 0; y < layout.Height; ++y) {
        const std::uint8_t* s = lines.Next();
        std::uint8_t* d = ScanLine(y);
        switch (layout.Format) {
            case TPixelFormat::pf1bit: {
                const std::size_t need = (w + 7) / 8;
                const std::size_t k = std::min(need, lineLength);
                if (k) std::memcpy(d, s, k);
                std::memset(d + k, 0, need - k);
                break;
            }
            case TPixelFormat::pf4bit: {
                // Four bit planes, one bit of each pixel's index per plane.
                const std::size_t q = lineLength / 4;
                std::memset(d, 0, (w + 1) / 2);
                for (std::size_t x = 0; x < w; ++x) {
                    const std::size_t byte = x / 8;
                    if (byte >= q) break;
                    const unsigned shift = 7 - unsigned(x % 8);
                    unsigned index = 0;
                    for (unsigned p = 0; p < 4; ++p) index |= ((s[p * q + byte] >> shift) & 1u) << p;
                    d[x / 2] |= std::uint8_t(x % 2 ? index : index << 4);
                }
                break;
            }
            case TPixelFormat::pf8bit: {
                const std::size_t k = std::min(w, lineLength);
                if (k) std::memcpy(d, s, k);
                std::memset(d + k, 0, w - k);
                break;
            }
            default: PlanesToRow(s, lineLength, w, d); break;
        }
    }
}

void TPCXGraphic::LoadFromStream(TStream& stream) {
    Clear();
    const TPcxHeader h = ReadPcxHeader(stream);
    const TPcxGraphicLayout layout = CheckPcxGraphicHeader(h);
    bool hasBlock = false;
    const TPalette palette = PcxGraphicPalette(stream, h, layout, hasBlock);
    // Everything after the header, less the palette block of an 8-bit file
    // when it has one (without one, all of it is picture data).
    std::int64_t rest = stream.Remaining();
    if (hasBlock) rest -= std::int64_t(kPaletteBlock);
    DecodePcxGraphic(stream, std::uint64_t(rest), layout, palette);
    Changed();
}

bool TPCXGraphic::ReadInfo(TStream& stream, TPictureInfo& info) {
    const TPcxGraphicLayout layout = CheckPcxGraphicHeader(ReadPcxHeader(stream));
    info.Width = layout.Width;
    info.Height = layout.Height;
    info.BitsPerPixel = int(BitsPerPixel(layout.Format));
    info.HasAlpha = false;
    return true;
}

}  // namespace vx
