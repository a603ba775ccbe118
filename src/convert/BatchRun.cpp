#include "convert/BatchRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <jpeglib.h>
#include <jerror.h>

#include "convert/Engine.h"
#include "formats/GifReader.h"
#include "platform/PictureFormats.h"
#include "formats/PcxCodec.h"
#include "formats/PngReader.h"
#include "formats/TargaCodec.h"
#include "platform/FileInfo.h"
#include "platform/Jpeg.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx {

namespace batchmsg {
const char* const ConfirmRun = "Voulez-vous vraiment convertir les images ?           ";
const char* const InvalidSource = "Le répertoire d' origine n' est pas valide !        ";
const char* const InvalidDestination = "Le répertoire de destination n' est pas valide !     ";
const char* const UnknownFormat = "Le format de l' image n' est pas reconnu !       ";
const char* const ChooseSourceTitle = "Sélectionner le répertoire d' origine";
const char* const ChooseDestinationTitle = "Sélectionner le répertoire de destination";
}  // namespace batchmsg

const char* const kDefaultDestinationName = "vignettes";

// ---------------------------------------------------------------------------
// The six readers of the run, chosen by the file name's ending. They are
// created by name rather than through the format registry, so a GIF, PCX or
// TGA file may be read here by another class than in the thumbnails.

namespace {

void To24BitInPlace(TBitmap& bitmap) {
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit) bitmap.SetPixelFormat(TPixelFormat::pf24bit);
}

void ReadBmp(const std::string& path, TBitmap& out) {
    out.LoadFromFile(path);
    To24BitInPlace(out);
}

// The JPEG reader's decoder, fed straight from the file: the decoded rows
// land in the bitmap the run works on, without the extra copy an assignment
// from a JPEG object would make.
void ReadJpg(const std::string& path, TBitmap& out) {
    std::vector<std::uint8_t> bytes;
    {
        TFileStream file(path, fmOpenRead | fmShareDenyWrite);
        try {
            bytes = ReadRemaining(file, MaxPictureBytes());
        } catch (const EReadError&) {
            throw EJPEG(JpegErrorMessage(JERR_INPUT_EOF));
        }
    }
    out = DecodeJpeg(bytes.data(), bytes.size());
}

// What the GIF object's bitmap assignment gives, the rendered image, taken
// over instead of copied. Transparent pixels keep the colour-table entry
// their index names: the rendered image is not masked.
void ReadGif(const std::string& path, TBitmap& out) {
    TGIFImage gif;
    gif.Options.FirstFrameOnly = true;  // the run converts the first frame only
    gif.LoadFromFile(path);
    if (!gif.TakeImageBitmap(out)) out.Clear();
}
// The PNG object's bitmap assignment draws the picture into a new bitmap and
// then copies that: three pictures in memory at once. The run takes the same
// pixels with less: an opaque true-colour image buffer is moved out as it is
// (drawing it at its own size is an exact copy), a picture the assignment
// would draw onto a white 24-bit bitmap is drawn onto one here, and only the
// paletted results go through the assignment.
void ReadPng(const std::string& path, TBitmap& out) {
    TPNGObject png;
    png.LoadFromFile(path);
    // The blocks the PNG reader found go with the pixels, whichever way they leave.
    struct CarryMetadata {
        TPNGObject& png;
        TBitmap& out;
        ~CarryMetadata() {
            if (out.Metadata.Empty()) out.Metadata = std::move(png.Metadata);
        }
    } carry{png, out};
    if (TChunkIHDR* h = png.Header(); h && h->HasImageData()) {
        const TPNGTransparencyMode mode = png.TransparencyMode();
        TBitmap& image = h->ImageData();
        if (mode == TPNGTransparencyMode::ptmNone && image.PixelFormat() == TPixelFormat::pf24bit &&
            image.Width() == int(h->Width) && image.Height() == int(h->Height)) {
            out = std::move(image);
            return;
        }
        const bool trueColour = h->BitDepth >= 8 && (h->ColorType == COLOR_GRAYSCALE || h->ColorType == COLOR_RGB);
        if (mode == TPNGTransparencyMode::ptmPartial || trueColour) {
            TBitmap drawn(int(h->Width), int(h->Height), TPixelFormat::pf24bit);
            png.Draw(drawn.Canvas(), TRect(0, 0, drawn.Width(), drawn.Height()));
            out = std::move(drawn);
            return;
        }
    }
    out.Assign(&png);
}
// What the PCX object's bitmap assignment gives (its bitmap, with the colour
// table read from the file), taken over instead of copied.
void ReadPcx(const std::string& path, TBitmap& out) {
    TPCXImage pcx;
    pcx.LoadFromFile(path);
    out = std::move(pcx.Bitmap());
    if (pcx.File().PalettePresent && !pcx.Palette().empty()) out.SetPalette(pcx.Palette());
}

// The TGA holder loads the file; its decoded image bitmap is the picture,
// taken as decoded (a 24-bit file stays 24 bits, without the 32-bit image and
// alpha bitmaps the holder would make for display). The image bitmap's fourth
// byte is not used: a 32-bit picture's colours are taken as they are, not
// composited with its alpha.
void ReadTga(const std::string& path, TBitmap& out) {
    TTargaImage tga;
    tga.LoadFromFile(path);
    out = tga.Targa().TakePicture();
    out.SetAlphaFormat(TAlphaFormat::afIgnored);
}

struct TBatchReader {
    const char* Ending;  // upper case, compared with the name's last four characters
    void (*Read)(const std::string& path, TBitmap& out);
};

// Index = format code.
constexpr TBatchReader kBatchReaders[] = {
    {".BMP", ReadBmp}, {".JPG", ReadJpg}, {".GIF", ReadGif},
    {".PNG", ReadPng}, {".PCX", ReadPcx}, {".TGA", ReadTga},
};
constexpr int kBatchReaderCount = int(sizeof kBatchReaders / sizeof kBatchReaders[0]);

}  // namespace

bool ConvertibleFormat(const std::string& fileName, int& formatCode, bool allFormats) {
    std::string tail = fileName.size() > 4 ? fileName.substr(fileName.size() - 4) : fileName;
    for (char& c : tail)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (int i = 0; i < kBatchReaderCount; ++i) {
        if (tail == kBatchReaders[i].Ending) {
            formatCode = i;
            return true;
        }
    }
    if (!allFormats) return false;
    const std::string ext = PictureExtension(fileName);
    if (!ext.empty() && FindReaderByExtension(ext)) {
        formatCode = bfRegistry;
        return true;
    }
    return false;
}

TBitmap ReadBatchPicture(const std::string& path, int formatCode) {
    TBitmap bitmap;
    if (formatCode == bfRegistry) {
        TPicture picture;
        picture.LoadFromFile(path);
        if (const TGraphic* g = picture.Graphic(); g && !g->Empty()) {
            bitmap = MakeWorkingBitmap(*g);
            bitmap.Metadata = g->Metadata;
        }
    } else if (formatCode >= 0 && formatCode < kBatchReaderCount) {
        kBatchReaders[formatCode].Read(path, bitmap);
    } else {
        throw Exception("No batch reader for format code " + std::to_string(formatCode));
    }
    // A file whose reader finds no picture at all (a GIF without an image,
    // a damaged header the reader tolerates) counts as unreadable: it would
    // otherwise become a 1 x 1 black JPEG under the output name.
    if (bitmap.Empty()) throw EInvalidGraphic(msg::InvalidBitmap);
    To24BitInPlace(bitmap);
    return bitmap;
}

// ---------------------------------------------------------------------------

std::string StripExtension(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return {};
    std::string out;
    out.reserve(dot);
    for (std::size_t i = 0; i < dot; ++i)
        if (fileName[i] != '.') out += fileName[i];
    return out;
}

std::string CollapseBackslashes(const std::string& path) {
    std::string out;
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/') out = "/";
    out.reserve(path.size() + 1);
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') continue;
        out += path[i];
    }
    return out;
}

std::string BatchOutputPath(const std::string& destinationFolder, const std::string& fileName) {
    return CollapseBackslashes(destinationFolder + "/" + StripExtension(fileName) + ".jpg");
}

// ---------------------------------------------------------------------------
// The resampler.

namespace {

// Nearest integer, halves to the even neighbour, independent of the
// floating-point rounding mode.
double RoundHalfEven(double v) {
    const double f = std::floor(v);
    const double diff = v - f;
    if (diff > 0.5) return f + 1;
    if (diff < 0.5) return f;
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1;
}

// round(v), lowered to limit when larger.
int RoundClamped(double v, int limit) {
    const double r = RoundHalfEven(v);
    return r > double(limit) ? limit : int(r);
}

int TargetSide(int side, double factor) {
    const double r = RoundHalfEven(double(side) * factor);
    return r < 1 ? 1 : int(r);
}

struct Span {
    int First;
    int Last;  // inclusive; Last < First for an empty block
    int Count() const { return Last >= First ? Last - First + 1 : 0; }
};

// The blocks along one axis: block k ends at round(k * d + d), the next one
// starts after it; both ends are held inside the source.
std::vector<Span> BlockSpans(int targetCount, int sourceCount, double d) {
    std::vector<Span> spans(static_cast<std::size_t>(targetCount));
    int first = 0;
    for (int k = 0; k < targetCount; ++k) {
        const int last = RoundClamped(double(k) * d + d, sourceCount - 1);
        spans[std::size_t(k)] = {first, last};
        first = std::min(last + 1, sourceCount - 1);
    }
    return spans;
}

// Floor division by a block's pixel count. Small counts use a multiply by a
// 32.32 reciprocal, exact for every sum of at most 255 * count.
struct Divider {
    std::uint64_t count = 1;
    std::uint64_t magic = 0;
    bool useMagic = false;
    void Set(std::uint64_t c) {
        count = c;
        useMagic = c > 0 && c <= 4096;
        if (useMagic) magic = (std::uint64_t(1) << 32) / c + 1;
    }
    std::uint8_t operator()(std::uint64_t sum) const {
        if (count == 0) return 0;
        const std::uint64_t q = useMagic ? (sum * magic) >> 32 : sum / count;
        return std::uint8_t(q > 255 ? 255 : q);
    }
};

// Division of 16-bit block sums (at most 255 * count) by the block's pixel
// count as q = ((x * Mul) >> 16) >> Shift, the form the vector unit computes
// eight at a time. A pair (Mul, Shift) is used only once it has been checked
// to give Divider's quotient for every sum the block can hold; Mul 0 is the
// count 1 (no division).
struct ShortDivider {
    bool Ok = false;
    std::uint16_t Mul = 0;
    int Shift = 0;
};

ShortDivider FindShortDivider(unsigned count) {
    ShortDivider d;
    if (count == 1) {
        d.Ok = true;
        return d;
    }
    Divider exact;
    exact.Set(count);
    const std::uint32_t maxSum = 255u * count;
    for (int shift = 0; shift < 16; ++shift) {
        const std::uint64_t mul = ((std::uint64_t(1) << (16 + shift)) + count - 1) / count;
        if (mul > 0xFFFF) break;
        bool ok = true;
        for (std::uint32_t x = 0; x <= maxSum && ok; ++x)
            ok = (((x * std::uint32_t(mul)) >> 16) >> shift) == exact(x);
        if (ok) {
            d.Ok = true;
            d.Mul = std::uint16_t(mul);
            d.Shift = shift;
            return d;
        }
    }
    return d;
}

// Column byte i of a block row: the sum of the block's rows, 16 bits wide
// (exact for up to 257 rows of 8-bit values).
void SumRows(const std::uint8_t* const* lines, int nRows, std::size_t len, std::uint16_t* acc) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= len; i += 16) {
        __m128i lo = zero, hi = zero;
        for (int r = 0; r < nRows; ++r) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[r] + i));
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i + 8), hi);
    }
#endif
    for (; i < len; ++i) {
        unsigned s = 0;
        for (int r = 0; r < nRows; ++r) s += lines[r][i];
        acc[i] = std::uint16_t(s);
    }
}

// out[i] = the quotient of acc[i] + acc[i + 3] + ... + acc[i + 3 (n - 1)]:
// at i = 3 * (block's first column) + channel, the block's average. The
// other positions are computed too (a vector does not skip them) and
// dropped by the caller. Reads acc up to len + 3 n + 16 values.
void BlockAverages(const std::uint16_t* acc, int n, std::size_t len, ShortDivider div, std::uint8_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i mul = _mm_set1_epi16(short(div.Mul));
    const __m128i shift = _mm_cvtsi32_si128(div.Shift);
    for (; i + 16 <= len; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 8));
        for (int k = 1; k < n; ++k) {
            a = _mm_add_epi16(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 3 * k)));
            b = _mm_add_epi16(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 8 + 3 * k)));
        }
        if (div.Mul) {
            a = _mm_srl_epi16(_mm_mulhi_epu16(a, mul), shift);
            b = _mm_srl_epi16(_mm_mulhi_epu16(b, mul), shift);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < len; ++i) {
        std::uint32_t s = 0;
        for (int k = 0; k < n; ++k) s += acc[i + 3 * std::size_t(k)];
        out[i] = std::uint8_t(div.Mul ? ((s * div.Mul) >> 16) >> div.Shift : s);
    }
}

// A run of target columns whose blocks have one width and follow each other
// without a gap: the regular part of a row (all of it but the first and last
// block at a factor of one half or one third).
struct ColumnRun {
    int FirstCol;   // target column
    int Count;      // blocks
    int Width;      // source columns per block
    int FirstX;     // source column of the first block
};

std::vector<ColumnRun> ColumnRuns(const std::vector<Span>& cols) {
    std::vector<ColumnRun> runs;
    for (int col = 0; col < int(cols.size()); ++col) {
        const Span s = cols[std::size_t(col)];
        if (!runs.empty()) {
            ColumnRun& r = runs.back();
            if (s.Count() == r.Width && s.First == r.FirstX + r.Count * r.Width) {
                ++r.Count;
                continue;
            }
        }
        runs.push_back({col, 1, s.Count(), s.First});
    }
    return runs;
}

// Blocks of at most 257 pixels (every factor down to about 6 %): each target
// row sums its source rows into one row of 16-bit sums, then every run of
// equal blocks is averaged in one vector loop and the averages are gathered
// three bytes per block; short runs go block by block. Every target byte is
// written, so the target needs no fill.
void ResampleShortSums(const TBitmap& source, TBitmap& target, const std::vector<Span>& cols,
                       const std::vector<Span>& rows, int maxCols) {
    const std::size_t rowLen = std::size_t(source.Width()) * 3;
    const std::vector<ColumnRun> runs = ColumnRuns(cols);
    // Room for the vector loop's reads past the last block.
    std::vector<std::uint16_t> acc(rowLen + 3 * std::size_t(maxCols) + 32, 0);
    std::vector<std::uint8_t> averages(rowLen + 32);
    std::vector<const std::uint8_t*> lines;
    std::array<ShortDivider, 258> dividers{};
    std::array<bool, 258> known{};
    Divider div;
    for (int row = 0; row < target.Height(); ++row) {
        const Span ry = rows[std::size_t(row)];
        const int nRows = ry.Count();
        std::uint8_t* out = target.ScanLine(row);
        lines.resize(std::size_t(nRows));
        for (int i = 0; i < nRows; ++i) lines[std::size_t(i)] = source.ScanLine(ry.First + i);
        bool summed = false;
        for (const ColumnRun& run : runs) {
            if (nRows == 1 && run.Width == 1) {
                // Blocks of one pixel (most of a row at a factor of one): copied.
                std::memcpy(out + std::size_t(run.FirstCol) * 3, lines[0] + std::size_t(run.FirstX) * 3,
                            std::size_t(run.Count) * 3);
                continue;
            }
            if (!summed) {
                SumRows(lines.data(), nRows, rowLen, acc.data());
                summed = true;
            }
            const unsigned count = unsigned(nRows) * unsigned(run.Width);
            if (!known[count]) {
                dividers[count] = FindShortDivider(count);
                known[count] = true;
            }
            const ShortDivider sd = dividers[count];
            std::uint8_t* o = out + std::size_t(run.FirstCol) * 3;
            const std::uint16_t* a = acc.data() + std::size_t(run.FirstX) * 3;
            if (sd.Ok && run.Count >= 4) {
                const std::size_t step = std::size_t(run.Width) * 3;
                BlockAverages(a, run.Width, step * std::size_t(run.Count), sd, averages.data());
                if (run.Width == 1) {
                    std::memcpy(o, averages.data(), step * std::size_t(run.Count));
                    continue;
                }
                // Three bytes a block, as four-byte moves whose fourth byte
                // the next block overwrites; the run's last block moves three.
                const std::uint8_t* s = averages.data();
                for (const std::uint8_t* const last = s + step * std::size_t(run.Count - 1); s < last; s += step, o += 3)
                    std::memcpy(o, s, 4);
                std::memcpy(o, s, 3);
                continue;
            }
            div.Set(count);
            for (int j = 0; j < run.Count; ++j, o += 3) {
                std::uint32_t b = 0, g = 0, r = 0;
                const std::uint16_t* p = a + std::size_t(j) * std::size_t(run.Width) * 3;
                for (int x = 0; x < run.Width; ++x, p += 3) {
                    b += p[0];
                    g += p[1];
                    r += p[2];
                }
                o[0] = div(b);
                o[1] = div(g);
                o[2] = div(r);
            }
        }
    }
}

template <class Acc>
void ResampleLargeBlocks(const TBitmap& source, TBitmap& target, const std::vector<Span>& cols,
                         const std::vector<Span>& rows) {
    const int tw = target.Width();
    std::vector<Acc> acc(std::size_t(tw) * 3);
    Divider div;
    for (int row = 0; row < target.Height(); ++row) {
        const Span ry = rows[std::size_t(row)];
        std::fill(acc.begin(), acc.end(), Acc(0));
        for (int y = ry.First; y <= ry.Last; ++y) {
            const std::uint8_t* s = source.ScanLine(y);
            Acc* a = acc.data();
            for (int col = 0; col < tw; ++col, a += 3) {
                const Span cx = cols[std::size_t(col)];
                const std::uint8_t* p = s + std::size_t(cx.First) * 3;
                Acc b = 0, g = 0, r = 0;
                for (int x = cx.First; x <= cx.Last; ++x, p += 3) {
                    b += p[0];
                    g += p[1];
                    r += p[2];
                }
                a[0] += b;
                a[1] += g;
                a[2] += r;
            }
        }
        std::uint8_t* out = target.ScanLine(row);
        const Acc* a = acc.data();
        const std::uint64_t rowCount = std::uint64_t(ry.Count());
        std::uint64_t lastCount = std::numeric_limits<std::uint64_t>::max();
        for (int col = 0; col < tw; ++col, a += 3, out += 3) {
            const std::uint64_t count = rowCount * std::uint64_t(cols[std::size_t(col)].Count());
            if (count != lastCount) {
                div.Set(count);
                lastCount = count;
            }
            out[0] = div(std::uint64_t(a[0]));
            out[1] = div(std::uint64_t(a[1]));
            out[2] = div(std::uint64_t(a[2]));
        }
    }
}

}  // namespace

void ResampleBitmap(TBitmap& source, TBitmap& target, double factor) {
    if (!(factor >= 0)) factor = 0;  // NaN as well
    if (factor > 1) factor = 1;
    const TPixelFormat remembered = source.PixelFormat();
    if (remembered != TPixelFormat::pf24bit) source.SetPixelFormat(TPixelFormat::pf24bit);
    if (target.PixelFormat() != TPixelFormat::pf24bit) target.SetPixelFormat(TPixelFormat::pf24bit);

    const int sw = source.Width(), sh = source.Height();
    const int tw = TargetSide(sw, factor), th = TargetSide(sh, factor);
    target.SetSizeForOverwrite(tw, th);  // every pixel is written below
    const double d = double(sw) / double(tw);

    if (sw > 0 && sh > 0) {
        const std::vector<Span> cols = BlockSpans(tw, sw, d);
        const std::vector<Span> rows = BlockSpans(th, sh, d);
        int maxCols = 0, maxRows = 0;
        for (const Span& s : cols) maxCols = std::max(maxCols, s.Count());
        for (const Span& s : rows) maxRows = std::max(maxRows, s.Count());
        if (std::uint64_t(maxCols) * std::uint64_t(maxRows) <= 257)
            ResampleShortSums(source, target, cols, rows, maxCols);
        // 32-bit sums are exact while a block holds at most 2^24 pixels.
        else if (std::uint64_t(maxCols) * std::uint64_t(maxRows) <= (std::uint64_t(1) << 24))
            ResampleLargeBlocks<std::uint32_t>(source, target, cols, rows);
        else
            ResampleLargeBlocks<std::uint64_t>(source, target, cols, rows);
    } else {
        // No source pixel: every block is empty and the target black.
        for (int y = 0; y < th; ++y) std::memset(target.ScanLine(y), 0, std::size_t(tw) * 3);
    }

    if (remembered != TPixelFormat::pf24bit && remembered != TPixelFormat::pfDevice)
        source.SetPixelFormat(remembered);
}

std::vector<std::uint8_t> EncodeBatchPicture(TBitmap& source, double factor, int quality) {
    TBitmap target;
    ResampleBitmap(source, target, factor);
    source = TBitmap();  // not needed while the JPEG is encoded
    return EncodeJpeg(target, quality);
}

namespace {

// The rule with output options: the same steps through the output builder.
std::vector<std::uint8_t> ConvertBatchFileWithOptions(const std::string& path, int formatCode,
                                                      const TBatchFileRule& rule) {
    TJpegOutputOptions options = *rule.Output;
    TPreparedJpeg prepared;
    {
        TBitmap source = ReadBatchPicture(path, formatCode);
        if (source.Metadata.Truncated && rule.Warning) rule.Warning(msg::JpegTruncated);
        const TPictureMetadata metadata = std::move(source.Metadata);
        // A copied EXIF orientation becomes 1 only where the reader turned the pixels.
        options.Metadata.PixelsUpright = metadata.OrientationApplied;
        // Clamped as ResampleBitmap clamps it (NaN as 0).
        double factor = rule.Factor();
        if (!(factor >= 0)) factor = 0;
        if (factor > 1) factor = 1;
        if (options.Resize.Mode == TResizeMode::Percent) options.Resize.Percent = int(std::lround(factor * 100.0));
        prepared = PrepareJpeg(std::move(source), metadata, options, TScalingPath::Batch);
    }  // the source is not needed while the JPEG is encoded
    if (rule.Resampled) rule.Resampled();
    options.Quality = rule.Quality();
    TJpegOutput out = EncodePreparedJpeg(prepared, options);
    if (rule.Warning)
        for (const std::string& w : out.Warnings) rule.Warning(w);
    if (rule.Encoded) rule.Encoded(out.Quality);
    return std::move(out.Bytes);
}

}  // namespace

std::vector<std::uint8_t> ConvertBatchFile(const std::string& path, int formatCode, const TBatchFileRule& rule) {
    if (rule.Output) return ConvertBatchFileWithOptions(path, formatCode, rule);
    TBitmap target;
    {
        TBitmap source = ReadBatchPicture(path, formatCode);
        if (source.Metadata.Truncated && rule.Warning) rule.Warning(msg::JpegTruncated);
        ResampleBitmap(source, target, rule.Factor());
    }  // the source is not needed while the JPEG is encoded
    if (rule.Resampled) rule.Resampled();
    return EncodeJpeg(target, rule.Quality());
}

// ---------------------------------------------------------------------------
// Folders.

bool DirectoryExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* PrepareBatchFolders(const std::string& source, const std::string& destination) {
    if (!DirectoryExists(source)) return batchmsg::InvalidSource;
    if (DirectoryExists(destination)) return nullptr;
    // Another run (a shard of the same run) may create it at the same moment.
    if (destination.empty() || (::mkdir(destination.c_str(), 0777) != 0 && errno != EEXIST) ||
        !DirectoryExists(destination))
        return batchmsg::InvalidDestination;
    return nullptr;
}

TFolderEnumerator::TFolderEnumerator(const std::string& folder) {
    dir_ = ::opendir(folder.c_str());
    if (!dir_) throw EFOpenError(folder);
}

TFolderEnumerator::~TFolderEnumerator() {
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

bool TFolderEnumerator::Next(std::string& name) {
    errno = 0;
    const dirent* e = ::readdir(static_cast<DIR*>(dir_));
    if (!e) return false;
    name = e->d_name;
    return true;
}

bool TFolderEnumerator::Next(std::string& name, Kind& kind) {
    errno = 0;
    const dirent* e = ::readdir(static_cast<DIR*>(dir_));
    if (!e) return false;
    name = e->d_name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
        // Some file systems do not say: ask for the entry itself.
        struct stat st {};
        if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(st.st_mode)) type = DT_REG;
            else if (S_ISDIR(st.st_mode)) type = DT_DIR;
            else if (S_ISLNK(st.st_mode)) type = DT_LNK;
        }
    }
    if (type == DT_LNK) {
        // A link to a folder is listed as the folder it leads to.
        struct stat st {};
        if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
    }
    kind = type == DT_REG   ? Kind::File
           : type == DT_DIR ? Kind::Directory
           : type == DT_LNK ? Kind::Link
                            : Kind::Other;
    return true;
}

// ---------------------------------------------------------------------------
// The run.

TConvertOutcome ConvertFile(IBatchHost& host, const std::string& fileName, int formatCode) {
    const std::string sourcePath = CollapseBackslashes(host.SourceFolder() + "/" + fileName);
    auto listed = [&] {
        host.AddStatusRow(fileName);
        host.ProcessEvents();
    };
    std::vector<std::uint8_t> jpeg;
    try {
        jpeg = ConvertBatchFile(sourcePath, formatCode,
                                {[&] { return double(host.Reduction()) / 100.0; }, listed, [&] { return host.Quality(); }});
    } catch (const EInvalidGraphic&) {
        // An unreadable file is listed but nothing is written for it: a black
        // picture under its output name could replace a good file.
        host.ShowMessage(batchmsg::UnknownFormat);
        listed();
        return TConvertOutcome::Unreadable;
    }
    TOutputOptions options;
    options.Flush = false;  // the run flushes the destination once, at its end
    WriteOutputFile(BatchOutputPath(host.DestinationFolder(), fileName), jpeg.data(), jpeg.size(), options);
    return TConvertOutcome::Converted;
}

TBatchSummary RunBatchConversion(IBatchHost& host) {
    host.BeginBusy();
    struct BusyGuard {
        IBatchHost& host;
        ~BusyGuard() { host.EndBusy(); }
    } guard{host};

    TBatchSummary summary;
    host.ClearStatus();
    if (!host.Confirm(batchmsg::ConfirmRun)) return summary;

    const std::string source = host.SourceFolder();
    if (const char* problem = PrepareBatchFolders(source, host.DestinationFolder())) {
        host.ShowMessage(problem);
        return summary;
    }
    summary.Started = true;
    // The files are written unflushed; their bytes reach the disk once, on
    // every way out of the run (an error that ends it included).
    struct FlushGuard {
        IBatchHost& host;
        ~FlushGuard() { FlushFileSystem(host.DestinationFolder()); }
    } flush{host};

    std::string name;
    TFolderEnumerator::Kind kind;
    int code = 0;
    // The number of files the run will convert, for the host's progress.
    int total = 0;
    for (TFolderEnumerator count(CollapseBackslashes(source + "/")); count.Next(name, kind);)
        if (ConvertibleFormat(name, code, host.AllFormats())) ++total;
    int number = 0;
    TFolderEnumerator entries(CollapseBackslashes(source + "/"));
    while (entries.Next(name, kind)) {
        if (!ConvertibleFormat(name, code, host.AllFormats())) {
            if (kind != TFolderEnumerator::Kind::Directory) ++summary.Skipped;
            continue;
        }
        if (number > 0 && host.StopRequested()) {
            summary.Stopped = true;
            break;
        }
        host.FileStarting(++number, std::max(total, number), name);
        if (ConvertFile(host, name, code) == TConvertOutcome::Converted) ++summary.Converted;
        else ++summary.Unreadable;
    }
    return summary;
}

}  // namespace vx
