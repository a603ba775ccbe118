#include "formats/pcx/PcxCodec.h"

#include <algorithm>
#include <cstring>

#include "formats/FormatModules.h"
#include "formats/Registry.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TPCXImage, nullptr)

namespace {

const char* const kIllegalId = "Illegal identification byte in PCX file header";
const char* const kIllegalWidth = "Illegal width entry in PCX file header";
const char* const kIllegalHeight = "Illegal height entry in PCX file header";
const char* const kTooWide = "Width of PCX image is too large to handle";
const char* const kUnsupported = "Unsupported PCX format";
const char* const kEmptyBitmap = "The bitmap is empty";
const char* const kAssignTo = "Can only AssignTo a TBitmap";
const char* const kClipboardLoad = "Loading from clipboard failed";
const char* const kClipboardSave = "Saving to clipboard failed";

// Decodes plane rows one after the other from the run-length data. A byte
// above 192 is a run of (byte and 63) copies of the next byte; any other byte
// is a literal. A run is cut at the end of the row it starts in. When the
// data ends early, the rest of the row is left zero.
class PcxRowReader {
public:
    explicit PcxRowReader(std::span<const std::uint8_t> data) : next_(data.data()), end_(data.data() + data.size()) {}

    void ReadRow(std::span<std::uint8_t> row) {
        std::uint8_t* d = row.data();
        std::uint8_t* const rowEnd = d + row.size();
        const std::uint8_t* s = next_;
        // Far from the row's and the data's ends, a run is stored as whole
        // 8-byte words of its value: a run is at most 63 bytes, so the words
        // stay inside the row (a call of memset per run costs more than the
        // decoding).
        while (rowEnd - d >= 64 && end_ - s >= 2) {
            const unsigned b = s[0];
            if (b <= 192) {
                *d++ = std::uint8_t(b);
                ++s;
                continue;
            }
            const std::uint64_t fill = s[1] * 0x0101010101010101ull;
            const std::size_t count = b & 63u;
            s += 2;
            for (std::size_t k = 0; k < count; k += 8) std::memcpy(d + k, &fill, 8);
            d += count;
        }
        while (d < rowEnd && s < end_) {
            const std::uint8_t b = *s++;
            if (b <= 192) {
                *d++ = b;
                continue;
            }
            if (s == end_) break;
            const std::uint8_t v = *s++;
            const std::size_t n = std::min<std::size_t>(b & 63u, std::size_t(rowEnd - d));
            std::memset(d, v, n);
            d += n;
        }
        next_ = s;
        if (d < rowEnd) std::memset(d, 0, std::size_t(rowEnd - d));
    }

    // The bytes of the data the rows read took, from its start.
    std::size_t Used(const std::uint8_t* start) const { return std::size_t(next_ - start); }

private:
    const std::uint8_t* next_;
    const std::uint8_t* end_;
};

TPalette PaletteFromTrailer(const std::array<std::uint8_t, TPCXFile::kTrailerSize>& t, std::size_t count) {
    TPalette p(count);
    for (std::size_t i = 0; i < count; ++i) p[i] = {t[1 + 3 * i], t[2 + 3 * i], t[3 + 3 * i], 0};
    return p;
}

// The file image's data into a new bitmap of the layout's format; palette
// receives the colour table (none for 24 bits).
TBitmap DecodePcx(const TPCXFile& file, const TPcxLayout& layout, TPalette& palette) {
    TBitmap bmp;
    bmp.SetPixelFormat(layout.Format);
    bmp.SetSize(layout.BitmapWidth, layout.Height);
    PcxRowReader reader(file.Data);
    const int height = layout.Height;
    const std::size_t n = layout.PlaneRowBytes;
    if (layout.Format == TPixelFormat::pf1bit) {
        palette = file.PalettePresent ? PaletteFromTrailer(file.Trailer, 2)
                                      : TPalette{{0, 0, 0, 0}, {255, 255, 255, 0}};
        bmp.SetPalette(palette);
        for (int y = 0; y < height; ++y) reader.ReadRow(std::span<std::uint8_t>(bmp.ScanLine(y), n));
    } else if (layout.Format == TPixelFormat::pf8bit) {
        palette = PaletteFromTrailer(file.Trailer, 256);
        bmp.SetPalette(palette);
        for (int y = 0; y < height; ++y) reader.ReadRow(std::span<std::uint8_t>(bmp.ScanLine(y), n));
    } else {
        palette.clear();
        std::vector<std::uint8_t> planes(3 * n);
        const std::span<std::uint8_t> red(planes.data(), n), green(planes.data() + n, n);
        const std::span<std::uint8_t> blue(planes.data() + 2 * n, n);
        for (int y = 0; y < height; ++y) {
            reader.ReadRow(red);
            reader.ReadRow(green);
            reader.ReadRow(blue);
            std::uint8_t* d = bmp.ScanLine(y);
            for (std::size_t x = 0; x < n; ++x, d += 3) {
                d[0] = blue[x];
                d[1] = green[x];
                d[2] = red[x];
            }
        }
    }
    return bmp;
}

// The 24-bit rows DecodePcx makes, decoded as they are asked for from a
// window of the file: a plane row of n bytes takes at most 2n bytes of data
// (a run byte and its value make at least one byte), so with that much
// buffered, or the data's end, the row decodes as from the whole data.
class TPcxBatchRows : public IRowSource {
public:
    TPcxBatchRows(std::unique_ptr<TStream> file, const TPcxLayout& layout)
        : file_(std::move(file)), layout_(layout), planes_(3 * layout.PlaneRowBytes) {
        want_ = 2 * planes_.size() + 2;
        buffer_.resize(std::max<std::size_t>(want_ * 2, std::size_t(64) << 10));
    }
    int Width() const override { return layout_.Width; }
    int Height() const override { return layout_.Height; }
    void Read(std::uint8_t* const* rows, int count) override {
        const std::size_t n = layout_.PlaneRowBytes;
        for (int i = 0; i < count; ++i) {
            Refill();
            PcxRowReader reader(std::span<const std::uint8_t>(buffer_.data() + begin_, end_ - begin_));
            reader.ReadRow(std::span<std::uint8_t>(planes_.data(), n));
            reader.ReadRow(std::span<std::uint8_t>(planes_.data() + n, n));
            reader.ReadRow(std::span<std::uint8_t>(planes_.data() + 2 * n, n));
            begin_ += reader.Used(buffer_.data() + begin_);
            const std::uint8_t *red = planes_.data(), *green = red + n, *blue = green + n;
            std::uint8_t* d = rows[i];
            for (std::size_t x = 0; x < n; ++x, d += 3) {
                d[0] = blue[x];
                d[1] = green[x];
                d[2] = red[x];
            }
        }
    }

private:
    void Refill() {
        if (ended_ || end_ - begin_ >= want_) return;
        const std::size_t keep = end_ - begin_;
        if (keep && begin_) std::memmove(buffer_.data(), buffer_.data() + begin_, keep);
        begin_ = 0;
        end_ = keep;
        while (!ended_ && end_ < buffer_.size()) {
            const std::size_t got = file_->Read(buffer_.data() + end_, buffer_.size() - end_);
            if (got == 0) ended_ = true;
            end_ += got;
        }
    }

    std::unique_ptr<TStream> file_;
    TPcxLayout layout_;
    std::vector<std::uint8_t> planes_, buffer_;
    std::size_t want_ = 0, begin_ = 0, end_ = 0;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<IRowSource> OpenPcxBatchRows(const std::string& path) {
    try {
        auto file = std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyWrite);
        const TPcxLayout layout = CheckPcxLayout(ReadPcxHeader(*file));
        if (layout.Format != TPixelFormat::pf24bit || layout.Width <= 0 || layout.Height <= 0) return nullptr;
        return std::make_unique<TPcxBatchRows>(std::move(file), layout);
    } catch (const std::exception&) {
        return nullptr;  // the whole-picture reader reports it
    }
}

// ---------------------------------------------------------------------------

TPcxHeader ReadPcxHeader(TStream& stream) {
    TPcxHeader h;
    h.Manufacturer = stream.ReadU8();
    h.Version = stream.ReadU8();
    h.Encoding = stream.ReadU8();
    h.BitsPerPixel = stream.ReadU8();
    h.XMin = stream.ReadU16LE();
    h.YMin = stream.ReadU16LE();
    h.XMax = stream.ReadU16LE();
    h.YMax = stream.ReadU16LE();
    h.HorizontalResolution = stream.ReadU16LE();
    h.VerticalResolution = stream.ReadU16LE();
    stream.ReadBuffer(h.Palette16.data(), h.Palette16.size());
    h.Reserved = stream.ReadU8();
    h.Planes = stream.ReadU8();
    h.BytesPerLine = stream.ReadU16LE();
    h.PaletteInfo = stream.ReadU16LE();
    stream.ReadBuffer(h.Filler.data(), h.Filler.size());
    return h;
}

void WritePcxHeader(TStream& stream, const TPcxHeader& h) {
    stream.WriteU8(h.Manufacturer);
    stream.WriteU8(h.Version);
    stream.WriteU8(h.Encoding);
    stream.WriteU8(h.BitsPerPixel);
    stream.WriteU16LE(h.XMin);
    stream.WriteU16LE(h.YMin);
    stream.WriteU16LE(h.XMax);
    stream.WriteU16LE(h.YMax);
    stream.WriteU16LE(h.HorizontalResolution);
    stream.WriteU16LE(h.VerticalResolution);
    stream.WriteBuffer(h.Palette16.data(), h.Palette16.size());
    stream.WriteU8(h.Reserved);
    stream.WriteU8(h.Planes);
    stream.WriteU16LE(h.BytesPerLine);
    stream.WriteU16LE(h.PaletteInfo);
    stream.WriteBuffer(h.Filler.data(), h.Filler.size());
}

TPcxLayout CheckPcxHeader(const TPcxHeader& h) {
    const TPcxLayout l = CheckPcxLayout(h);
    CheckPictureBytes(CheckedMul(AlignedRowBytes(std::size_t(l.BitmapWidth), BitsPerPixel(l.Format)),
                                 std::size_t(l.Height)));
    return l;
}

TPcxLayout CheckPcxLayout(const TPcxHeader& h) {
    if (h.Manufacturer != 10) throw Exception(kIllegalId);
    TPcxLayout l;
    l.Width = h.Width();
    if (l.Width < 0) throw Exception(kIllegalWidth);
    l.Height = h.Height();
    if (l.Height < 0) throw Exception(kIllegalHeight);
    if (l.Width > TPCXFile::kMaxWidth) throw Exception(kTooWide);
    l.Bits = std::uint8_t(h.Planes * h.BitsPerPixel);  // computed in 8 bits, as the format's readers do
    if (l.Bits != 1 && l.Bits != 8 && l.Bits != 24) throw Exception(kUnsupported);
    l.ColorCount = std::uint32_t(1) << l.Bits;
    if (l.Bits == 1) {
        // Whole bytes per row: a 10-pixel-wide picture becomes 16 pixels wide.
        l.Format = TPixelFormat::pf1bit;
        l.PlaneRowBytes = std::size_t(l.Width / 8 + (l.Width % 8 ? 1 : 0));
        l.BitmapWidth = int(l.PlaneRowBytes * 8);
    } else {
        l.Format = l.Bits == 8 ? TPixelFormat::pf8bit : TPixelFormat::pf24bit;
        l.PlaneRowBytes = std::size_t(l.Width);
        l.BitmapWidth = l.Width;
    }
    l.PlanesPerRow = l.Bits == 24 ? 3 : 1;
    l.Trailer = l.Bits != 24;
    return l;
}

void TPCXFile::LoadFromStream(TStream& stream) {
    Header = ReadPcxHeader(stream);
    const TPcxLayout layout = CheckPcxHeader(Header);
    Width = layout.Width;
    Height = layout.Height;
    Bits = layout.Bits;
    ColorCount = layout.ColorCount;
    if (!layout.Trailer) {
        Data = stream.ReadBytes<TPixelBytes>(std::uint64_t(stream.Remaining()));
        PalettePresent = false;
    } else {
        // The trailer is the last 769 bytes of the stream, whatever precedes
        // it. A stream too short to hold one has no trailer: all of it is
        // data (a 1-bit picture is then black on white, an 8-bit one black).
        const std::uint64_t rest = std::uint64_t(stream.Remaining());
        const bool hasTrailer = rest >= kTrailerSize;
        Data = stream.ReadBytes<TPixelBytes>(hasTrailer ? rest - kTrailerSize : rest);
        Trailer.fill(0);
        if (hasTrailer) stream.ReadBuffer(Trailer.data(), Trailer.size());
        PalettePresent = hasTrailer;
    }
    DataLength = std::uint32_t(std::min<std::size_t>(Data.size(), UINT32_MAX));
}

void TPCXFile::SaveToStream(TStream& stream) const {
    WritePcxHeader(stream, Header);
    const std::size_t n = std::min<std::size_t>(DataLength, Data.size());
    if (n) stream.WriteBuffer(Data.data(), n);
    if (Bits == 1 || Bits == 8) stream.WriteBuffer(Trailer.data(), Trailer.size());
}

void EncodePcxRow(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
    std::size_t i = 0;
    while (i < row.size()) {
        const std::uint8_t v = row[i];
        std::size_t run = 1;
        while (i + run < row.size() && run < 63 && row[i + run] == v) ++run;
        if (run >= 2) {
            out.push_back(std::uint8_t(192 + run));
            out.push_back(v);
        } else if (v < 192) {
            out.push_back(v);
        } else {
            out.push_back(193);
            out.push_back(v);
        }
        i += run;
    }
}

// ---------------------------------------------------------------------------

TPCXImage::TPCXImage() : bitmap_(std::make_unique<TBitmap>()) {}

std::uint16_t TPCXImage::ClipboardFormat() {
    static const std::uint16_t format = RegisterClipboardFormat("PCX Image");
    return format;
}

std::function<bool(std::uint16_t, const TClipboardData&)>& TPCXImage::ClipboardWriter() {
    static std::function<bool(std::uint16_t, const TClipboardData&)> writer;
    return writer;
}

void TPCXImage::SetWidth(int w) {
    if (w >= 0) bitmap_->SetWidth(w);
}

void TPCXImage::SetHeight(int h) {
    if (h >= 0) bitmap_->SetHeight(h);
}

TPixelFormat TPCXImage::PixelFormat() const {
    switch (file_.Bits) {
        case 1: return TPixelFormat::pf1bit;
        case 8: return TPixelFormat::pf8bit;
        case 24: return TPixelFormat::pf24bit;
        default: return TPixelFormat::pfDevice;
    }
}

void TPCXImage::Draw(TCanvas& canvas, const TRect& rect) {
    if (!bitmap_->Empty()) canvas.StretchBitmap(rect, *bitmap_);
}

void TPCXImage::LoadFromStream(TStream& stream) {
    // Read and decoded aside; the object changes only when all went well.
    TPCXFile file;
    file.LoadFromStream(stream);
    TPalette palette;
    TBitmap bmp = DecodePcx(file, CheckPcxHeader(file.Header), palette);
    file.Data.clear();
    file.Data.shrink_to_fit();
    bitmap_ = std::make_unique<TBitmap>(std::move(bmp));
    palette_ = std::move(palette);
    file_ = std::move(file);
    Changed();
}

bool TPCXImage::ReadInfo(TStream& stream, TPictureInfo& info) {
    const TPcxLayout layout = CheckPcxHeader(ReadPcxHeader(stream));
    info.Width = layout.Width;
    info.Height = layout.Height;
    info.BitsPerPixel = layout.Bits;
    info.HasAlpha = false;
    return true;
}

void TPCXImage::Encode(TPCXFile& file) const {
    const TBitmap& src = *bitmap_;
    const int w = src.Width(), h = src.Height();
    std::uint8_t bitsPerPixel = 8, planes = 1;
    std::size_t bytesPerLine = std::size_t(w);
    std::size_t paletteEntries = 0;
    std::vector<std::uint8_t> data;
    if (src.PixelFormat() == TPixelFormat::pf1bit) {
        bitsPerPixel = 1;
        bytesPerLine = std::size_t(w / 8 + (w % 8 ? 1 : 0));
        paletteEntries = 2;
        for (int y = 0; y < h; ++y) EncodePcxRow(std::span<const std::uint8_t>(src.ScanLine(y), bytesPerLine), data);
    } else if (src.PixelFormat() == TPixelFormat::pf8bit) {
        paletteEntries = 256;
        for (int y = 0; y < h; ++y) EncodePcxRow(std::span<const std::uint8_t>(src.ScanLine(y), bytesPerLine), data);
    } else {
        planes = 3;
        const TBitmap rgb = To24Bit(src);
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(w));
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* s = rgb.ScanLine(y);
            for (int c = 2; c >= 0; --c) {  // red, green, blue
                for (std::size_t x = 0; x < std::size_t(w); ++x) plane[x] = s[3 * x + std::size_t(c)];
                EncodePcxRow(plane, data);
            }
        }
    }

    file.Header = TPcxHeader{};
    file.Header.Manufacturer = 10;
    file.Header.Version = 5;
    file.Header.Encoding = 1;
    file.Header.BitsPerPixel = bitsPerPixel;
    file.Header.XMax = std::uint16_t(w - 1);
    file.Header.YMax = std::uint16_t(h - 1);
    file.Header.HorizontalResolution = 72;
    file.Header.VerticalResolution = 72;
    file.Header.Planes = planes;
    file.Header.BytesPerLine = std::uint16_t(bytesPerLine);
    file.Header.PaletteInfo = 1;

    file.Width = w;
    file.Height = h;
    file.Bits = std::uint8_t(planes * bitsPerPixel);
    file.ColorCount = std::uint32_t(1) << file.Bits;
    file.Trailer.fill(0);
    file.PalettePresent = paletteEntries != 0;
    if (paletteEntries) {
        file.Trailer[0] = 12;
        const TPalette pal = src.Palette();
        for (std::size_t i = 0; i < paletteEntries && i < pal.size(); ++i) {
            file.Trailer[1 + 3 * i] = pal[i].Red;
            file.Trailer[2 + 3 * i] = pal[i].Green;
            file.Trailer[3 + 3 * i] = pal[i].Blue;
        }
    }
    file.Data.assign(data.begin(), data.end());
    file.DataLength = std::uint32_t(file.Data.size());
}

void TPCXImage::SaveToStream(TStream& stream) {
    if (bitmap_->Width() == 0 || bitmap_->Height() == 0) throw Exception(kEmptyBitmap);
    Encode(file_);
    file_.SaveToStream(stream);
    file_.Data.clear();
    file_.Data.shrink_to_fit();
    file_.DataLength = 0;
}

void TPCXImage::SaveToFile(const std::string& fileName) {
    if (bitmap_->Width() == 0 || bitmap_->Height() == 0) throw Exception(kEmptyBitmap);
    TGraphic::SaveToFile(fileName);
}

void TPCXImage::LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette& palette) {
    if (format == ClipboardFormat() && !data.Bytes.empty()) {
        TMemoryStream stream(data.Bytes.data(), data.Bytes.size());
        LoadFromStream(stream);
    } else if (format == CF_BITMAP && !data.Bytes.empty()) {
        TBitmap bmp;
        bmp.LoadFromClipboardFormat(format, data, palette);
        Assign(&bmp);
    } else {
        throw Exception(kClipboardLoad);
    }
}

void TPCXImage::SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette) {
    if (Empty()) return;
    bitmap_->SaveToClipboardFormat(format, data, palette);
    auto& writer = ClipboardWriter();
    if (!writer) return;
    TMemoryStream stream;
    SaveToStream(stream);
    TClipboardData block;
    block.Bytes = std::move(stream.Data());
    if (!writer(ClipboardFormat(), block)) throw Exception(kClipboardSave);
}

void TPCXImage::Assign(const TGraphic* source) {
    if (!source || source == this) return;
    if (const auto* pcx = dynamic_cast<const TPCXImage*>(source)) {
        bitmap_->Assign(pcx->bitmap_.get());
        palette_ = pcx->palette_;
        file_ = pcx->file_;
        Changed();
        return;
    }
    if (const auto* bmp = dynamic_cast<const TBitmap*>(source)) {
        bitmap_->Assign(bmp);
        palette_ = bmp->Palette();
        Changed();
    }
}

void TPCXImage::Assign(const TPicture& source) {
    auto bmp = std::make_unique<TBitmap>();
    bmp->SetSize(source.Width(), source.Height());
    if (source.Graphic()) bmp->Canvas().Draw(0, 0, *source.Graphic());
    bitmap_ = std::move(bmp);
    Changed();
}

bool TPCXImage::AssignTo(TGraphic& dest) const {
    auto* bmp = dynamic_cast<TBitmap*>(&dest);
    if (!bmp) throw Exception(kAssignTo);
    bmp->Assign(bitmap_.get());
    if (file_.PalettePresent && !palette_.empty()) bmp->SetPalette(palette_);
    return true;
}

void TPCXImage::AssignTo(TPicture& dest) const {
    if (dest.Graphic())
        dest.Graphic()->Assign(bitmap_.get());
    else
        dest.SetGraphic(bitmap_.get());
}

// ---------------------------------------------------------------------------

void RegisterPcxCodecFormats() {
    RegisterPictureFormat("PCX", "PCX V3.0+ image", TPCXImage::StaticClass());
    RegisterClipboardReader(TPCXImage::ClipboardFormat(), TPCXImage::StaticClass());
}

}  // namespace vx
