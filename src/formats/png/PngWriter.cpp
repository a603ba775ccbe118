// The PNG writer: the signature, every chunk writing itself, the image
// buffer filtered and compressed into IDAT chunks, and the chunk list built
// from a bitmap. No command of the program writes PNG files; the writer
// exists for the class's own round trip.
#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "formats/png/PngPacked.h"
#include "formats/png/PngReader.h"
#include "platform/SafeMath.h"

namespace vx {

namespace {

using png::GetPacked;
using png::OrPacked;

const std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Appends v in the file's byte order (big-endian).
void AppendU32BE(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

// One chunk: length, type, data, CRC over type and data.
void WriteChunk(TStream& stream, std::string type, const std::uint8_t* data, std::size_t size) {
    type.resize(4, ' ');
    std::vector<std::uint8_t> head;
    AppendU32BE(head, std::uint32_t(size));
    head.insert(head.end(), type.begin(), type.end());
    stream.WriteBuffer(head.data(), head.size());
    if (size) stream.WriteBuffer(data, size);
    std::vector<std::uint8_t> crc;
    AppendU32BE(crc, PngChunkCrc(type, data, size));
    stream.WriteBuffer(crc.data(), crc.size());
}

std::vector<std::uint8_t> DeflateBytes(const std::uint8_t* data, std::size_t size, int level) {
    uLongf bound = compressBound(uLong(size));
    std::vector<std::uint8_t> out(bound);
    if (compress2(out.data(), &bound, data, uLong(size), level) != Z_OK) throw EPNGOutMemory();
    out.resize(bound);
    return out;
}

}  // namespace

void TPNGObject::AssignFromBitmap(const TBitmap& source, bool keepTransparency) {
    ClearChunks();
    InterlaceMethod = 0;
    if (source.Empty()) return;
    if (source.Width() > 65535 || source.Height() > 65535) throw EPNGSizeExceeds();
    const unsigned sbpp = source.Bpp();
    const bool paletted = source.PixelFormat() == TPixelFormat::pf1bit ||
                          source.PixelFormat() == TPixelFormat::pf4bit || source.PixelFormat() == TPixelFormat::pf8bit;
    TBitmap converted;
    const TBitmap* bmp = &source;
    if (!paletted && source.PixelFormat() != TPixelFormat::pf24bit) {
        converted = To24Bit(source);
        bmp = &converted;
    }

    auto& h = static_cast<TChunkIHDR&>(AddChunk("IHDR"));
    h.Width = std::uint32_t(bmp->Width());
    h.Height = std::uint32_t(bmp->Height());
    h.BitDepth = std::uint8_t(paletted ? sbpp : 8);
    h.ColorType = paletted ? COLOR_PALETTE : COLOR_RGB;
    h.CompressionMethod = 0;
    h.FilterMethod = 0;
    h.InterlaceMethod = 0;
    h.PrepareImageData();
    std::memcpy(h.ImageData().Bits(), bmp->Bits(), std::min(h.ImageData().BitsSize(), bmp->BitsSize()));

    TPalette table;
    if (paletted) {
        table = bmp->Palette();
        if (table.size() > (std::size_t(1) << sbpp)) table.resize(std::size_t(1) << sbpp);
        if (table.empty()) table = DefaultPalette(bmp->PixelFormat());
        SetPalette(table);
        static_cast<TChunkPLTE&>(AddChunk("PLTE")).Count = int(table.size());
    }
    if (keepTransparency && source.Transparent()) {
        auto& t = static_cast<TChunktRNS&>(AddChunk("tRNS"));
        const TColor key = source.TransparentColor();
        t.PaletteValues.fill(255);
        if (paletted) {
            const int index = NearestPaletteIndex(table, key);
            t.PaletteValues[std::size_t(index)] = 0;
            t.ResizeData(std::uint32_t(table.size()));
            std::memcpy(t.Data(), t.PaletteValues.data(), table.size());
        } else {
            t.ResizeData(6);
            const std::uint8_t rgb[6] = {0, GetRValue(key), 0, GetGValue(key), 0, GetBValue(key)};
            std::memcpy(t.Data(), rgb, 6);
        }
        t.BitTransparency = true;
    }
    AddChunk("IDAT");
    AddChunk("IEND");
}


// ---------------------------------------------------------------------------
// IDAT writer

namespace {

class IdatWriter {
public:
    IdatWriter(TStream& stream, std::uint32_t maxChunk, int level) : stream_(stream), out_(maxChunk) {
        if (deflateInit(&z_, level) != Z_OK) throw EPNGOutMemory();
        z_.next_out = out_.data();
        z_.avail_out = uInt(out_.size());
    }
    ~IdatWriter() { deflateEnd(&z_); }
    IdatWriter(const IdatWriter&) = delete;
    IdatWriter& operator=(const IdatWriter&) = delete;

    void Write(const std::uint8_t* data, std::size_t size) { Run(data, size, Z_NO_FLUSH); }
    void Finish() { Run(nullptr, 0, Z_FINISH); }

private:
    void Run(const std::uint8_t* data, std::size_t size, int flush) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = uInt(size);
        for (;;) {
            const int r = deflate(&z_, flush);
            if (r == Z_STREAM_ERROR) throw EPNGOutMemory();
            if (z_.avail_out == 0) Emit();
            if (flush == Z_FINISH) {
                if (r == Z_STREAM_END) {
                    Emit();
                    return;
                }
            } else if (z_.avail_in == 0 && z_.avail_out > 0) {
                return;
            }
        }
    }

    void Emit() {
        const std::size_t n = out_.size() - z_.avail_out;
        if (n == 0) return;
        WriteChunk(stream_, "IDAT", out_.data(), n);
        z_.next_out = out_.data();
        z_.avail_out = uInt(out_.size());
    }

    TStream& stream_;
    z_stream z_{};
    std::vector<std::uint8_t> out_;
};

}  // namespace

bool TChunkIDAT::SaveToStream(TStream& stream) {
    TChunkIHDR* h = owner_->Header();
    if (!h || !h->HasImageData()) throw EPNGHeaderNotPresent();
    const std::uint8_t depth = h->BitDepth == 2 ? 4 : h->BitDepth;  // as the header is written
    const std::uint8_t ct = h->ColorType;
    const auto& inv = owner_->InverseGammaTable();

    // PNG geometry at the written depth.
    unsigned channels = 1;
    if (ct == COLOR_RGB) channels = 3;
    else if (ct == COLOR_GRAYSCALEALPHA) channels = 2;
    else if (ct == COLOR_RGBALPHA) channels = 4;
    const unsigned bitsPerPixel = channels * depth;
    const unsigned filterBpp = std::max(1u, bitsPerPixel / 8);
    auto lineBytes = [&](std::uint32_t w) { return (std::size_t(w) * bitsPerPixel + 7) / 8; };

    // Picture row y in PNG layout.
    const std::size_t fullLine = lineBytes(h->Width);
    std::vector<std::uint8_t> full(fullLine);
    auto buildRow = [&](std::uint32_t y) {
        const std::uint8_t* row = h->ImageRow(y);
        const std::uint8_t* a = h->HasAlpha() ? h->AlphaRow(y) : nullptr;
        const std::uint8_t* low = h->HasLowBytes() ? h->LowByteRow(y) : nullptr;
        std::uint8_t* o = full.data();
        const std::uint32_t w = h->Width;
        switch (ct) {
            case COLOR_GRAYSCALE:
            case COLOR_PALETTE:
                if (depth == 16)
                    for (std::uint32_t x = 0; x < w; ++x) {
                        o[2 * x] = row[x];
                        o[2 * x + 1] = low[x];
                    }
                else
                    std::memcpy(o, row, fullLine);
                break;
            case COLOR_RGB:
            case COLOR_RGBALPHA:
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::uint8_t* s = row + 3 * std::size_t(x);
                    if (depth == 8) {
                        std::uint8_t* d = o + std::size_t(x) * channels;
                        d[0] = inv[s[2]];
                        d[1] = inv[s[1]];
                        d[2] = inv[s[0]];
                        if (a) d[3] = a[x];
                    } else {
                        const std::uint8_t* l = low + 3 * std::size_t(x);
                        std::uint8_t* d = o + std::size_t(x) * channels * 2;
                        d[0] = inv[s[2]];
                        d[1] = inv[l[2]];
                        d[2] = inv[s[1]];
                        d[3] = inv[l[1]];
                        d[4] = inv[s[0]];
                        d[5] = inv[l[0]];
                        if (a) d[6] = d[7] = a[x];
                    }
                }
                break;
            case COLOR_GRAYSCALEALPHA:
                for (std::uint32_t x = 0; x < w; ++x) {
                    if (depth == 8) {
                        o[2 * x] = row[x];
                        o[2 * x + 1] = a[x];
                    } else {
                        o[4 * x] = row[x];
                        o[4 * x + 1] = low[x];
                        o[4 * x + 2] = o[4 * x + 3] = a[x];
                    }
                }
                break;
            default: break;
        }
    };

    IdatWriter writer(stream, owner_->MaxIdatSize(), owner_->CompressionLevel);
    std::vector<std::uint8_t> line(fullLine), prev(fullLine), filtered(fullLine + 1), best(fullLine + 1);
    const TFilters allowed = owner_->Filters ? owner_->Filters : FilterBit(pfNone);

    auto emitLine = [&](std::size_t n) {
        // Chooses, among the allowed filters, the one with the smallest sum of
        // absolute (signed) residuals: the usual heuristic of PNG encoders.
        long bestScore = -1;
        for (int f = 0; f < 5; ++f) {
            if (!(allowed & FilterBit(TFilter(f)))) continue;
            filtered[0] = std::uint8_t(f);
            FilterRow(std::uint8_t(f), line.data(), prev.data(), filtered.data() + 1, n, filterBpp);
            long score = 0;
            for (std::size_t i = 1; i <= n; ++i) score += std::abs(int(std::int8_t(filtered[i])));
            if (bestScore < 0 || score < bestScore) {
                bestScore = score;
                std::copy(filtered.begin(), filtered.begin() + std::ptrdiff_t(n + 1), best.begin());
            }
        }
        writer.Write(best.data(), n + 1);
        std::copy(line.begin(), line.begin() + std::ptrdiff_t(n), prev.begin());
    };

    if (owner_->InterlaceMethod != 1) {
        for (std::uint32_t y = 0; y < h->Height; ++y) {
            buildRow(y);
            std::copy(full.begin(), full.end(), line.begin());
            emitLine(fullLine);
        }
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            const std::uint32_t cols = Adam7Columns(h->Width, pass);
            if (cols == 0 || kAdam7RowStart[pass] >= h->Height) continue;
            const std::size_t n = lineBytes(cols);
            std::fill(prev.begin(), prev.end(), 0);
            for (std::uint32_t y = kAdam7RowStart[pass]; y < h->Height; y += kAdam7RowInc[pass]) {
                buildRow(y);
                std::fill(line.begin(), line.end(), 0);
                for (std::uint32_t k = 0; k < cols; ++k) {
                    const std::uint32_t x = kAdam7ColStart[pass] + k * kAdam7ColInc[pass];
                    if (bitsPerPixel >= 8) {
                        const std::size_t b = bitsPerPixel / 8;
                        std::memcpy(line.data() + k * b, full.data() + x * b, b);
                    } else {
                        OrPacked(line.data(), k, bitsPerPixel, GetPacked(full.data(), x, bitsPerPixel));
                    }
                }
                emitLine(n);
            }
        }
    }
    writer.Finish();
    return true;
}

// ---------------------------------------------------------------------------
// The file and the other chunks

void TPNGObject::SaveToStream(TStream& stream) {
    stream.WriteBuffer(kPngSignature, 8);
    for (const auto& chunk : chunks_)
        if (!chunk->SaveToStream(stream)) break;
}

bool TChunk::SaveToStream(TStream& stream) {
    WriteChunk(stream, name_, data_.data(), dataSize_);
    return true;
}

bool TChunkIHDR::SaveToStream(TStream& stream) {
    std::vector<std::uint8_t> d;
    AppendU32BE(d, Width);
    AppendU32BE(d, Height);
    d.push_back(BitDepth == 2 ? 4 : BitDepth);  // 2-bit rows are kept with 4 bits per pixel
    d.push_back(ColorType);
    d.push_back(CompressionMethod);
    d.push_back(FilterMethod);
    d.push_back(owner_->InterlaceMethod);
    ResizeData(std::uint32_t(d.size()));
    std::copy(d.begin(), d.end(), data_.begin());
    return TChunk::SaveToStream(stream);
}

bool TChunkPLTE::SaveToStream(TStream& stream) {
    const TChunkIHDR* header = owner_->Header();
    TPalette palette = header && header->Paletted() ? header->ImageData().Palette() : TPalette{};
    if (palette.size() > std::size_t(Count)) palette.resize(std::size_t(Count));
    const auto& inverse = owner_->InverseGammaTable();
    ResizeData(std::uint32_t(palette.size() * 3));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        data_[3 * i] = inverse[palette[i].Red];
        data_[3 * i + 1] = inverse[palette[i].Green];
        data_[3 * i + 2] = inverse[palette[i].Blue];
    }
    return TChunk::SaveToStream(stream);
}

bool TChunkgAMA::SaveToStream(TStream& stream) {
    std::vector<std::uint8_t> d;
    AppendU32BE(d, Gamma);
    ResizeData(4);
    std::copy(d.begin(), d.end(), data_.begin());
    return TChunk::SaveToStream(stream);
}

bool TChunktRNS::SaveToStream(TStream& stream) {
    // 2-bit gray is written with 4 bits per sample (see IHDR), its key too.
    const TChunkIHDR* header = owner_->Header();
    if (!header || header->ColorType != COLOR_GRAYSCALE || header->BitDepth != 2 || dataSize_ < 2)
        return TChunk::SaveToStream(stream);
    std::vector<std::uint8_t> written(data_.begin(), data_.begin() + dataSize_);
    written[0] = 0;
    written[1] = std::uint8_t((data_[1] & 3) * 5);
    WriteChunk(stream, name_, written.data(), written.size());
    return true;
}

bool TChunkpHYs::SaveToStream(TStream& stream) {
    std::vector<std::uint8_t> d;
    AppendU32BE(d, PPUnitX);
    AppendU32BE(d, PPUnitY);
    d.push_back(UnitType);
    ResizeData(9);
    std::copy(d.begin(), d.end(), data_.begin());
    return TChunk::SaveToStream(stream);
}

bool TChunktIME::SaveToStream(TStream& stream) {
    ResizeData(7);
    data_[0] = std::uint8_t(Year >> 8);
    data_[1] = std::uint8_t(Year);
    data_[2] = Month;
    data_[3] = Day;
    data_[4] = Hour;
    data_[5] = Minute;
    data_[6] = Second;
    return TChunk::SaveToStream(stream);
}

bool TChunktEXt::SaveToStream(TStream& stream) {
    ResizeData(std::uint32_t(Keyword.size() + 1 + Text.size()));
    std::memcpy(data_.data(), Keyword.data(), Keyword.size());
    data_[Keyword.size()] = 0;
    std::memcpy(data_.data() + Keyword.size() + 1, Text.data(), Text.size());
    return TChunk::SaveToStream(stream);
}

bool TChunkzTXt::SaveToStream(TStream& stream) {
    const std::string text = Text.empty() ? std::string(" ") : Text;
    const std::vector<std::uint8_t> packed = DeflateBytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                          text.size(), owner_->CompressionLevel);
    ResizeData(std::uint32_t(Keyword.size() + 2 + packed.size()));
    std::memcpy(data_.data(), Keyword.data(), Keyword.size());
    data_[Keyword.size()] = 0;
    data_[Keyword.size() + 1] = 0;  // compression method: zlib
    std::memcpy(data_.data() + Keyword.size() + 2, packed.data(), packed.size());
    return TChunk::SaveToStream(stream);
}

}  // namespace vx
