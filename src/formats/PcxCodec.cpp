#include "formats/PcxCodec.h"

#include <algorithm>
#include <cstring>

#include "formats/FormatModules.h"
#include "formats/Registry.h"
#include "platform/SafeMath.h"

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

inline std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

// Decodes plane rows one after the other from the run-length data. A byte
// above 192 is a run of (byte and 63) copies of the next byte; any other byte
// is a literal. A run is cut at the end of the row it starts in. When the
// data ends early, the rest of the row is left zero.
class PcxRowReader {
public:
    explicit PcxRowReader(std::span<const std::uint8_t> data) : data_(data) {}

    void ReadRow(std::span<std::uint8_t> row) {
        std::size_t filled = 0;
        while (filled < row.size() && pos_ < data_.size()) {
            const std::uint8_t b = data_[pos_++];
            if (b > 192) {
                if (pos_ >= data_.size()) break;
                const std::uint8_t v = data_[pos_++];
                const std::size_t n = std::min<std::size_t>(b & 63u, row.size() - filled);
                std::memset(row.data() + filled, v, n);
                filled += n;
            } else {
                row[filled++] = b;
            }
        }
        if (filled < row.size()) std::memset(row.data() + filled, 0, row.size() - filled);
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

TPalette PaletteFromTrailer(const std::array<std::uint8_t, TPCXFile::kTrailerSize>& t, std::size_t count) {
    TPalette p(count);
    // Byte 0 is the marker, so entry i starts at 1 + 3 * i: entry 2 is at bytes 7 to 9 and entry
    // 255 ends at byte 768, the last of the trailer.
    for (std::size_t i = 0; i < count; ++i) p[i] = {t[1 + 3 * i], t[2 + 3 * i], t[3 + 3 * i], 0};
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------

void TPCXFile::LoadFromStream(TStream& stream) {
    stream.ReadBuffer(Header.data(), Header.size());
    if (Manufacturer() != 10) throw Exception(kIllegalId);
    const int xMin = Le16(&Header[4]), yMin = Le16(&Header[6]);
    const int xMax = Le16(&Header[8]), yMax = Le16(&Header[10]);
    Width = xMax - xMin + 1;
    if (Width < 0) throw Exception(kIllegalWidth);
    Height = yMax - yMin + 1;
    if (Height < 0) throw Exception(kIllegalHeight);
    if (Width > kMaxWidth) throw Exception(kTooWide);
    Bits = std::uint8_t(Planes() * BitsPerPixel());  // computed in 8 bits, as the format's readers do
    if (Bits != 1 && Bits != 8 && Bits != 24) throw Exception(kUnsupported);
    ColorCount = std::uint32_t(1) << Bits;

    if (Bits == 24) {
        Data = ReadRemaining(stream, MaxPictureBytes());
        PalettePresent = false;
    } else {
        // The trailer is the last 769 bytes of the stream, whatever precedes
        // it. A stream too short to hold one has no trailer: all of it is
        // data (a 1-bit picture is then black on white, an 8-bit one black).
        const std::size_t rest = std::size_t(stream.Remaining());
        const bool hasTrailer = rest >= kTrailerSize;
        const std::size_t dataBytes = hasTrailer ? rest - kTrailerSize : rest;
        CheckPictureBytes(dataBytes);
        Data.assign(dataBytes, 0);
        if (dataBytes) stream.ReadBuffer(Data.data(), dataBytes);
        Trailer.fill(0);
        if (hasTrailer) stream.ReadBuffer(Trailer.data(), Trailer.size());
        PalettePresent = hasTrailer;
    }
    DataLength = std::uint32_t(std::min<std::size_t>(Data.size(), UINT32_MAX));
}

void TPCXFile::SaveToStream(TStream& stream) const {
    stream.WriteBuffer(Header.data(), Header.size());
    const std::size_t n = std::min<std::size_t>(DataLength, Data.size());
    if (n) stream.WriteBuffer(Data.data(), n);
    if (Bits == 1 || Bits == 8) stream.WriteBuffer(Trailer.data(), Trailer.size());
}

// Called once per row or plane row, so a run never crosses a boundary at which PcxRowReader would
// cut it. The bytes 5 5 5 200 7 become 195 5 193 200 7.
void EncodePcxRow(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
    std::size_t i = 0;
    while (i < row.size()) {
        const std::uint8_t v = row[i];
        std::size_t run = 1;
        while (i + run < row.size() && run < 63 && row[i + run] == v) ++run;
        // A stretch of 70 equal bytes is split by the limit of 63 into 255 v and 199 v, the second
        // pair carrying the remaining 7.
        if (run >= 2) {
            out.push_back(std::uint8_t(192 + run));
            out.push_back(v);
        } else if (v < 192) {
            out.push_back(v);
        } else {
            // Written bare, such a value could be taken for a run marker, so it goes out as a run
            // of one. In the worst case a row doubles in length.
            out.push_back(193);
            out.push_back(v);
        }
        i += run;
    }
}

// ---------------------------------------------------------------------------

TPCXImage::TPCXImage() : bitmap_(std::make_unique<TBitmap>()) {}

std::uint16_t TPCXImage::ClipboardFormat() {
    // Registered on the first call; later calls return the same identifier.
    static const std::uint16_t format = RegisterClipboardFormat("PCX Image");
    return format;
}

std::function<bool(std::uint16_t, const TClipboardData&)>& TPCXImage::ClipboardWriter() {
    // Empty until a caller assigns a function through the returned reference, so it must be tested
    // before use.
    static std::function<bool(std::uint16_t, const TClipboardData&)> writer;
    return writer;
}

void TPCXImage::SetWidth(int w) {
    // Affects the bitmap alone. Width() keeps reporting the file's width until a save encodes the
    // resized bitmap.
    if (w >= 0) bitmap_->SetWidth(w);
}

void TPCXImage::SetHeight(int h) {
    if (h >= 0) bitmap_->SetHeight(h);
}

TPixelFormat TPCXImage::PixelFormat() const {
    // Answers from the last file read or written, not from the bitmap; before either, Bits is 0
    // and the result is pfDevice.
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

void TPCXImage::Decode(const TPCXFile& file) {
    // Decoded into a new bitmap that replaces the old one only on success.
    auto bmp = std::make_unique<TBitmap>();
    TPalette palette;
    PcxRowReader reader(file.Data);
    const int height = file.Height;
    if (file.Bits == 1) {
        const int n = file.Width / 8 + (file.Width % 8 ? 1 : 0);
        bmp->SetPixelFormat(TPixelFormat::pf1bit);
        bmp->SetSize(n * 8, height);
        palette = file.PalettePresent ? PaletteFromTrailer(file.Trailer, 2)
                                      : TPalette{{0, 0, 0, 0}, {255, 255, 255, 0}};
        bmp->SetPalette(palette);
        for (int y = 0; y < height; ++y) reader.ReadRow(std::span<std::uint8_t>(bmp->ScanLine(y), std::size_t(n)));
    } else if (file.Bits == 8) {
        bmp->SetPixelFormat(TPixelFormat::pf8bit);
        bmp->SetSize(file.Width, height);
        palette = PaletteFromTrailer(file.Trailer, 256);
        bmp->SetPalette(palette);
        for (int y = 0; y < height; ++y)
            reader.ReadRow(std::span<std::uint8_t>(bmp->ScanLine(y), std::size_t(file.Width)));
    } else {
        bmp->SetPixelFormat(TPixelFormat::pf24bit);
        bmp->SetSize(file.Width, height);
        const std::size_t w = std::size_t(file.Width);
        std::vector<std::uint8_t> planes(3 * (TPCXFile::kMaxWidth + 1));
        std::span<std::uint8_t> red(planes.data(), w), green(planes.data() + 4096, w), blue(planes.data() + 8192, w);
        for (int y = 0; y < height; ++y) {
            reader.ReadRow(red);
            reader.ReadRow(green);
            reader.ReadRow(blue);
            std::uint8_t* d = bmp->ScanLine(y);
            for (std::size_t x = 0; x < w; ++x) {
                d[3 * x] = blue[x];
                d[3 * x + 1] = green[x];
                d[3 * x + 2] = red[x];
            }
        }
    }
    bitmap_ = std::move(bmp);
    palette_ = std::move(palette);
}

void TPCXImage::LoadFromStream(TStream& stream) {
    TPCXFile file;
    file.LoadFromStream(stream);
    Decode(file);
    file.Data.clear();
    file.Data.shrink_to_fit();
    file_ = std::move(file);
    Changed();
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

    file.Header.fill(0);
    file.Header[0] = 10;
    file.Header[1] = 5;
    file.Header[2] = 1;
    file.Header[3] = bitsPerPixel;
    PutLe16(&file.Header[8], std::uint16_t(w - 1));
    PutLe16(&file.Header[10], std::uint16_t(h - 1));
    PutLe16(&file.Header[12], 72);
    PutLe16(&file.Header[14], 72);
    file.Header[65] = planes;
    PutLe16(&file.Header[66], std::uint16_t(bytesPerLine));
    PutLe16(&file.Header[68], 1);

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
    file.Data = std::move(data);
    file.DataLength = std::uint32_t(file.Data.size());
}

void TPCXImage::SaveToStream(TStream& stream) {
    if (bitmap_->Width() == 0 || bitmap_->Height() == 0) throw Exception(kEmptyBitmap);
    // Encoding into the member makes Width(), Height() and PixelFormat() describe the bitmap as it
    // was just saved.
    Encode(file_);
    file_.SaveToStream(stream);
    file_.Data.clear();
    file_.Data.shrink_to_fit();
    file_.DataLength = 0;
}

void TPCXImage::SaveToFile(const std::string& fileName) {
    // Tested before the base class is called, so an empty bitmap raises the error without touching
    // a file.
    if (bitmap_->Width() == 0 || bitmap_->Height() == 0) throw Exception(kEmptyBitmap);
    TGraphic::SaveToFile(fileName);
}

void TPCXImage::LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette& palette) {
    if (format == ClipboardFormat() && !data.Bytes.empty()) {
        // The block holds a complete PCX file, header included, so the ordinary stream loader can
        // read it.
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
    // The output parameters carry one format, the bitmap. The PCX form goes out separately through
    // the installed writer, under its own identifier.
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
        // The file image is copied with the pixels because the dimensions and pixel format are
        // answered from it.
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
    // Drawn on a bitmap of its own, so a failure here leaves the current one in place.
    if (source.Graphic()) bmp->Canvas().Draw(0, 0, *source.Graphic());
    bitmap_ = std::move(bmp);
    Changed();
}

bool TPCXImage::AssignTo(TGraphic& dest) const {
    auto* bmp = dynamic_cast<TBitmap*>(&dest);
    if (!bmp) throw Exception(kAssignTo);
    bmp->Assign(bitmap_.get());
    // Set after the copy, so that the file's colours have the last word over those Assign brought
    // along.
    if (file_.PalettePresent && !palette_.empty()) bmp->SetPalette(palette_);
    return true;
}

void TPCXImage::AssignTo(TPicture& dest) const {
    // A graphic already in the picture takes the pixels through its own Assign and so keeps its
    // class.
    if (dest.Graphic())
        dest.Graphic()->Assign(bitmap_.get());
    else
        dest.SetGraphic(bitmap_.get());
}

// ---------------------------------------------------------------------------

void RegisterPcxCodecFormats() {
    // Both entries lead to TPCXImage: one for files by extension, the other for clipboard blocks
    // under the identifier from ClipboardFormat().
    RegisterPictureFormat("PCX", "PCX V3.0+ image", TPCXImage::StaticClass());
    RegisterClipboardReader(TPCXImage::ClipboardFormat(), TPCXImage::StaticClass());
}

}  // namespace vx
