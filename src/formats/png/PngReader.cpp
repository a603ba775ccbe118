// TPNGObject: the chunk list, reading a file (the header, then the chunk
// sequence with its checks), the header-only information, assignment,
// pixels and resizing. Drawing is in PngDraw.cpp, writing in PngWriter.cpp.
#include "formats/png/PngReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/FormatModules.h"
#include "formats/png/PngIdat.h"
#include "formats/png/PngMetadata.h"
#include "formats/png/PngPacked.h"
#include "platform/Exif.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TPNGObject, nullptr)

namespace {

// A read past the end of the stream is, for this reader, an unexpected end
// of the file; every read of a load or a header probe goes through here.
template <class F>
void TranslateReadErrors(F&& read) {
    try {
        read();
    } catch (const EReadError&) {
        throw EPngUnexpectedEnd();
    }
}

// A chunk type as a message can show it: the letters, or the bytes in hex
// when they are not all letters.
std::string ShownChunkType(const std::string& type) {
    if (std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }))
        return type;
    static const char* const hex = "0123456789ABCDEF";
    std::string shown;
    for (unsigned char c : type) {
        if (!shown.empty()) shown += ' ';
        shown += hex[c >> 4];
        shown += hex[c & 15];
    }
    return shown;
}

}  // namespace

// ---------------------------------------------------------------------------
// Chunk list

TPNGObject::TPNGObject() { ClearChunks(); }

TPNGObject::~TPNGObject() = default;

void TPNGObject::ClearChunks() {
    chunks_.clear();
    for (int i = 0; i < 256; ++i) gamma_[std::size_t(i)] = inverseGamma_[std::size_t(i)] = std::uint8_t(i);
    Metadata = TPictureMetadata();
    metadataSeen_ = {};
    textBytes_ = 0;
}

std::size_t TPNGObject::TextRoom() const {
    const std::size_t limit = PngTextLimit();
    return limit - std::min(limit, textBytes_);
}

bool TPNGObject::TakeText(std::size_t bytes) {
    if (bytes > TextRoom()) return false;
    textBytes_ += bytes;
    return true;
}

void TPNGObject::SpendText(std::size_t bytes) { textBytes_ += std::min(bytes, TextRoom()); }

TChunk& TPNGObject::AddChunk(const std::string& name) {
    chunks_.push_back(CreateChunk(this, name));
    return *chunks_.back();
}

TChunk* TPNGObject::FindChunk(const std::string& type) const {
    for (const auto& c : chunks_)
        if (c->ChunkType() == type) return c.get();
    return nullptr;
}

TChunkIHDR* TPNGObject::Header() const {
    if (chunks_.empty()) return nullptr;
    return dynamic_cast<TChunkIHDR*>(chunks_.front().get());
}

int TPNGObject::Width() const {
    const TChunkIHDR* h = Header();
    return h ? int(h->Width) : 0;
}

int TPNGObject::Height() const {
    const TChunkIHDR* h = Header();
    return h ? int(h->Height) : 0;
}

void TPNGObject::BuildGammaTables(std::uint32_t value) {
    if (value == 0) return;
    const double exponent = 1.0 / (double(value) / 100000.0 * 2.2);
    for (int i = 0; i < 256; ++i) {
        const double v = 255.0 * std::pow(double(i) / 255.0, exponent);
        const std::uint8_t g = std::uint8_t(std::nearbyint(std::min(255.0, std::max(0.0, v))));
        gamma_[std::size_t(i)] = g;
        inverseGamma_[g] = std::uint8_t(i);
    }
}

// ---------------------------------------------------------------------------
// Reading

void TPNGObject::LoadFromStream(TStream& stream) {
    ClearChunks();
    TranslateReadErrors([&] {
        const TPngHeaderChunk first = ReadPngHeader(stream);
        auto& header = static_cast<TChunkIHDR&>(AddChunk("IHDR"));
        header.SetFromFile(first);
        const TPngLayout layout = CheckPngHeader(first.Header);
        InterlaceMethod = header.InterlaceMethod;
        header.PrepareImageData(layout);
        ReadChunks(stream, false);
    });
    Changed();
}

bool TPNGObject::ReadInfo(TStream& stream, TPictureInfo& info) {
    // The walk fills a scratch object: this one stays as it was.
    TPNGObject scan;
    TranslateReadErrors([&] {
        const TPngHeaderChunk first = ReadPngHeader(stream);
        static_cast<TChunkIHDR&>(scan.AddChunk("IHDR")).SetFromFile(first);
        CheckPngHeader(first.Header);
        scan.ReadChunks(stream, true);
    });
    info.Width = scan.Width();
    info.Height = scan.Height();
    info.BitsPerPixel = int(BitsPerPixel(scan.BitmapFormat()));
    info.HasAlpha = scan.Transparent();
    info.Metadata = scan.Metadata;
    return true;
}

void TPNGObject::ReadChunks(TStream& stream, bool headerOnly) {
    bool hasIdat = false;
    for (;;) {
        const TPngChunkHead head = ReadPngChunkHead(stream);
        const std::string& name = head.Type;
        // cHRM is not kept; the first IDAT reader has consumed the data of
        // all consecutive IDAT chunks.
        if (name == "cHRM" || (name == "IDAT" && hasIdat)) {
            stream.Skip(std::uint64_t(head.Length) + 4);
            continue;
        }
        if (headerOnly && name == "IDAT") return;
        TChunk& chunk = AddChunk(name);
        if (IsGenericChunk(chunk) && (std::uint8_t(name[0]) & 0x20) == 0)
            throw EPNGUnknownCriticalChunk(WithPngDetail(pngmsg::UnknownCriticalChunk, "chunk " + ShownChunkType(name)));
        const bool goOn = chunk.LoadFromStream(stream, name, head.Length);
        NoteMetadata(chunk);
        if (name == "IDAT") hasIdat = true;
        if (!goOn || name == "IEND") break;
    }
    if (!hasIdat) throw EPNGNoImageData();
}

void TPNGObject::NoteMetadata(const TChunk& chunk) {
    // The PNG standard allows one chunk of each kind: only the first one is
    // examined (a file of many profiles that inflate to the limit and are
    // then found unsound must not make the reader inflate each of them).
    const std::string& name = chunk.Name();
    if (name == "iCCP" && !metadataSeen_.Icc) {
        metadataSeen_.Icc = true;
        Metadata.Icc = IccProfileFromIccp(chunk.Bytes());
    } else if (name == "eXIf" && !metadataSeen_.Exif) {
        metadataSeen_.Exif = true;
        Metadata.Exif = ExifFromExifChunk(chunk.Bytes());
        if (!Metadata.Exif.empty()) Metadata.Orientation = ExifOrientation(Metadata.Exif);
    } else if (name == "iTXt" && !metadataSeen_.Xmp && IsXmpChunk(chunk.Bytes())) {
        // The packet is text of the picture: it takes its share of the budget.
        metadataSeen_.Xmp = true;
        std::vector<std::uint8_t> xmp;
        std::size_t inflated = 0;
        const std::size_t room = TextRoom();
        const bool ok = room > 0 && XmpFromItxt(chunk.Bytes(), room, xmp, &inflated);
        SpendText(inflated);
        if (ok && TakeText(xmp.size())) Metadata.Xmp = std::move(xmp);
    }
}

// ---------------------------------------------------------------------------
// Assignment

void TPNGObject::Assign(const TGraphic* source) {
    if (source == this) return;
    if (!source) {
        ClearChunks();
        Changed();
        return;
    }
    if (const auto* png = dynamic_cast<const TPNGObject*>(source)) {
        InterlaceMethod = png->InterlaceMethod;
        maxIdatSize_ = png->maxIdatSize_;
        CompressionLevel = png->CompressionLevel;
        Filters = png->Filters;
        ClearChunks();
        for (const auto& c : png->chunks_) {
            chunks_.push_back(c->NewInstance(this));
            chunks_.back()->Assign(*c);
        }
        Changed();
        return;
    }
    if (const auto* bmp = dynamic_cast<const TBitmap*>(source)) {
        AssignFromBitmap(*bmp, true);
        Changed();
        return;
    }
    TGraphic::Assign(source);
}
void TPNGObject::LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette& palette) {
    TBitmap bitmap;
    bitmap.LoadFromClipboardFormat(format, data, palette);
    AssignFromBitmap(bitmap, false);
    Changed();
}
void TPNGObject::SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette) {
    TBitmap bitmap(Width(), Height(), TPixelFormat::pf24bit);
    Draw(bitmap.Canvas(), TRect(0, 0, Width(), Height()));
    bitmap.SaveToClipboardFormat(format, data, palette);
}

// ---------------------------------------------------------------------------
// Pixels, canvas and resizing

TColor TPNGObject::Pixel(int x, int y) const {
    const TChunkIHDR* h = Header();
    if (!h || !h->HasImageData()) throw EPNGHeaderNotPresent();
    if (x < 0 || y < 0 || x >= int(h->Width) || y >= int(h->Height)) return clBlack;
    return h->ImageData().GetPixelColor(x, y);
}

void TPNGObject::SetPixel(int x, int y, TColor color) {
    TChunkIHDR* h = Header();
    if (!h || !h->HasImageData()) throw EPNGHeaderNotPresent();
    if (x < 0 || y < 0 || x >= int(h->Width) || y >= int(h->Height)) return;
    h->ImageData().SetPixelColor(x, y, color);
    Changed();
}

TCanvas& TPNGObject::Canvas() {
    TChunkIHDR* h = Header();
    if (!h || !h->HasImageData()) throw EPNGHeaderNotPresent();
    return h->ImageData().Canvas();
}

void TPNGObject::SetWidth(int w) {
    if (!Header()) throw EPNGHeaderNotPresent();
    if (w < 1 || w > 65535) throw EPNGInvalidNewSize();
    Resize(std::uint32_t(w), Header()->Height);
}

void TPNGObject::SetHeight(int h) {
    if (!Header()) throw EPNGHeaderNotPresent();
    if (h < 1 || h > 65535) throw EPNGInvalidNewSize();
    Resize(Header()->Width, std::uint32_t(h));
}

// Keeps the top-left part of the picture that fits the new size; new
// pixels are zero (black or palette entry 0, transparent where there is alpha).
void TPNGObject::Resize(std::uint32_t width, std::uint32_t height) {
    TChunkIHDR& h = *Header();
    if (width == h.Width && height == h.Height) return;
    if (!h.HasImageData()) {
        h.Width = width;
        h.Height = height;
        return;
    }
    TPngHeader resized = h.Fields();
    resized.Width = width;
    resized.Height = height;
    const TPngLayout layout = CheckPngHeader(resized);
    TPNGObject copy;
    copy.Assign(this);
    TChunkIHDR& old = *copy.Header();
    h.Width = width;
    h.Height = height;
    h.PrepareImageData(layout);
    if (old.HasKeyMask()) h.PrepareKeyMask();
    SetPalette(old.ImageData().Palette());
    const std::uint32_t rows = std::min(old.Height, height), cols = std::min(old.Width, width);
    const std::size_t rowBytes = std::min(old.ImageData().RowBytes(), h.ImageData().RowBytes());
    for (std::uint32_t y = 0; y < rows; ++y) {
        std::memcpy(h.ImageRow(y), old.ImageRow(y), rowBytes);
        if (h.HasAlpha()) std::memcpy(h.AlphaRow(y), old.AlphaRow(y), cols);
        if (h.HasLowBytes()) std::memcpy(h.LowByteRow(y), old.LowByteRow(y), rowBytes);
        if (h.HasKeyMask()) std::memcpy(h.KeyMaskRow(y), old.KeyMaskRow(y), cols);
    }
    Changed();
}


// ---------------------------------------------------------------------------

void RegisterPngReaderFormats() {
    ChunkClasses();
    RegisterPictureFormat("PNG", "Portable Network Graphics", TPNGObject::StaticClass());
}

// ---------------------------------------------------------------------------
// Rows

TPngRowReader::TPngRowReader(const std::string& path)
    : file_(std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyWrite)), png_(std::make_unique<TPNGObject>()) {
    TStream& stream = *file_;
    TranslateReadErrors([&] {
        const TPngHeaderChunk first = ReadPngHeader(stream);
        auto& header = static_cast<TChunkIHDR&>(png_->AddChunk("IHDR"));
        header.SetFromFile(first);
        CheckPngLayout(first.Header);
        png_->InterlaceMethod = header.InterlaceMethod;
        const unsigned depth = header.BitDepth;
        const bool rgb = header.ColorType == COLOR_RGB && (depth == 8 || depth == 16);
        const bool gray = header.ColorType == COLOR_GRAYSCALE;
        const bool indexed = header.ColorType == COLOR_PALETTE && depth <= 8;
        if (!(rgb || gray || indexed) || header.InterlaceMethod != 0) return;
        kind_ = rgb ? (depth == 8 ? TKind::Rgb8 : TKind::Rgb16) : TKind::Table;
        bool palette = false;
        // The chunks before the image data, as ReadChunks reads them; at
        // anything unusual the whole-picture reader takes over.
        for (;;) {
            const TPngChunkHead head = ReadPngChunkHead(stream);
            const std::string& name = head.Type;
            if (name == "cHRM") {
                stream.Skip(std::uint64_t(head.Length) + 4);
                continue;
            }
            if (name == "IDAT") {
                if (png_->TransparencyMode() != TPNGTransparencyMode::ptmNone) return;
                if (indexed && !palette) return;  // the picture would show a stock palette
                gamma_ = png_->GammaTable();
                if (gray) {
                    // The gray ramp the image data gets here, through the gamma
                    // table as it stands at the image data: 2-bit samples are
                    // kept as 4-bit pixels of a 16-level ramp (value 5v).
                    const unsigned levels = depth == 16 ? 256 : depth == 2 ? 16 : 1u << depth;
                    entries_ = depth == 16 ? 256 : 1u << depth;
                    for (unsigned v = 0; v < entries_; ++v) {
                        const unsigned stored = depth == 2 ? 5 * v : v;
                        const std::uint8_t level = gamma_[(stored * 255 + (levels - 1) / 2) / (levels - 1)];
                        colours_[3 * v] = colours_[3 * v + 1] = colours_[3 * v + 2] = level;
                    }
                }
                idat_ = std::make_unique<TPngIdatRows>(*png_, stream, name, head.Length);
                return;
            }
            TChunk& chunk = png_->AddChunk(name);
            if (IsGenericChunk(chunk) && (std::uint8_t(name[0]) & 0x20) == 0) return;
            const bool goOn = chunk.LoadFromStream(stream, name, head.Length);
            png_->NoteMetadata(chunk);
            if (indexed && name == "PLTE") {
                // The entries through the gamma table as it stands now, as the
                // palette chunk sets them; a later palette replaces them.
                const auto& bytes = chunk.Bytes();
                const auto& gamma = png_->GammaTable();
                entries_ = unsigned(bytes.size() / 3);
                for (unsigned i = 0; i < entries_; ++i) {
                    colours_[3 * i] = gamma[bytes[3 * i + 2]];
                    colours_[3 * i + 1] = gamma[bytes[3 * i + 1]];
                    colours_[3 * i + 2] = gamma[bytes[3 * i]];
                }
                palette = true;
            }
            if (!goOn || name == "IEND") return;
        }
    });
    before_ = png_->Metadata;
}

TPngRowReader::~TPngRowReader() = default;

int TPngRowReader::Width() const { return png_->Header() ? int(png_->Header()->Width) : 0; }
int TPngRowReader::Height() const { return png_->Header() ? int(png_->Header()->Height) : 0; }
const TPictureMetadata& TPngRowReader::Metadata() const { return before_; }

void TPngRowReader::Read(std::uint8_t* const* rows, int count) {
    bool latePalette = false;
    const unsigned depth = png_->Header()->BitDepth;
    const int width = Width();
    TranslateReadErrors([&] {
        for (int i = 0; i < count; ++i, ++y_) {
            std::uint8_t* row = rows[i];
            if (kind_ == TKind::Rgb8) {
                idat_->Next(row);
                continue;
            }
            const std::uint8_t* s = idat_->NextSamples();
            if (kind_ == TKind::Rgb16) {
                // The image rows keep the high bytes, through the gamma table.
                for (int x = 0; x < width; ++x, s += 6, row += 3) {
                    row[0] = gamma_[s[4]];
                    row[1] = gamma_[s[2]];
                    row[2] = gamma_[s[0]];
                }
                continue;
            }
            for (int x = 0; x < width; ++x, row += 3) {
                const unsigned v = depth == 16 ? s[2 * x] : depth == 8 ? s[x] : png::GetPacked(s, std::size_t(x), depth);
                if (v >= entries_) throw ERowsNotStreamable();
                std::memcpy(row, &colours_[3 * v], 3);
            }
        }
        if (y_ < Height()) return;
        // The chunks after the image data, as ReadChunks reads them once the
        // first IDAT chunk has taken the run.
        TStream& stream = *file_;
        for (;;) {
            const TPngChunkHead head = ReadPngChunkHead(stream);
            const std::string& name = head.Type;
            if (name == "cHRM" || name == "IDAT") {
                stream.Skip(std::uint64_t(head.Length) + 4);
                continue;
            }
            // A palette after the data would become a gray picture's levels
            // or a paletted picture's colours.
            if (kind_ == TKind::Table && name == "PLTE") latePalette = true;
            TChunk& chunk = png_->AddChunk(name);
            if (IsGenericChunk(chunk) && (std::uint8_t(name[0]) & 0x20) == 0)
                throw EPNGUnknownCriticalChunk(
                    WithPngDetail(pngmsg::UnknownCriticalChunk, "chunk " + ShownChunkType(name)));
            const bool goOn = chunk.LoadFromStream(stream, name, head.Length);
            png_->NoteMetadata(chunk);
            if (!goOn || name == "IEND") break;
        }
    });
    const TPictureMetadata& after = png_->Metadata;
    if (png_->TransparencyMode() != TPNGTransparencyMode::ptmNone || after.Exif != before_.Exif ||
        after.Xmp != before_.Xmp || after.Icc != before_.Icc || latePalette)
        throw ERowsNotStreamable();
}

}  // namespace vx
