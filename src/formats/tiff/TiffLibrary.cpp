#include "formats/tiff/TiffLibrary.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/family/ReaderFamily.h"
#include "platform/Orientation.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"
#include "platform/Translation.h"

namespace vx {

namespace {

// The stream as libtiff sees it: offsets count from the start of the TIFF
// data, which need not be the start of the stream.
struct TClient {
    TStream* Stream = nullptr;
    std::int64_t Base = 0;
    std::int64_t Size = 0;  // bytes of TIFF data
    std::string Error;      // the first error libtiff reported on this handle
    bool OutOfMemory = false;  // libtiff reported a failed (or refused) allocation
    // The TIFF data in memory, for handles opened with a map (see Open).
    const std::uint8_t* Map = nullptr;
    std::vector<std::uint8_t> Copy;
};

// The procedures never let an exception cross libtiff's C frames: a stream
// error is a failed read or seek, which libtiff reports as its own error.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count) {
    auto* c = static_cast<TClient*>(handle);
    if (count <= 0) return 0;
    try {
        return tmsize_t(c->Stream->Read(buffer, std::size_t(count)));
    } catch (const std::exception&) {
        return -1;
    }
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }  // opened for reading only

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* c = static_cast<TClient*>(handle);
    try {
        std::int64_t target = 0;
        if (whence == SEEK_SET) {
            if (offset > toff_t(std::numeric_limits<std::int64_t>::max())) return toff_t(-1);
            target = std::int64_t(offset);
        } else {
            // SEEK_CUR and SEEK_END carry a signed offset in the unsigned type.
            const std::int64_t from = whence == SEEK_CUR ? c->Stream->Position() - c->Base : c->Size;
            if (__builtin_add_overflow(from, std::int64_t(offset), &target)) return toff_t(-1);
        }
        std::int64_t absolute = 0;
        if (target < 0 || __builtin_add_overflow(c->Base, target, &absolute)) return toff_t(-1);
        c->Stream->SetPosition(absolute);
        return toff_t(target);
    } catch (const std::exception&) {
        return toff_t(-1);
    }
}

int CloseProc(thandle_t) { return 0; }  // the stream belongs to the caller
toff_t SizeProc(thandle_t handle) { return toff_t(static_cast<TClient*>(handle)->Size); }
int MapProc(thandle_t handle, void** base, toff_t* size) {
    auto* c = static_cast<TClient*>(handle);
    if (!c->Map) return 0;
    *base = const_cast<std::uint8_t*>(c->Map);  // libtiff only reads through a read-only handle's map
    *size = toff_t(c->Size);
    return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff's words for an allocation that failed, or that the open options'
// limit refused: "Memory allocation of N bytes is beyond the M byte limit
// defined in open options", "Out of memory", "No space for ...", "Cannot
// allocate ...", "Failed to allocate ...".
bool SaysOutOfMemory(const std::string& text) {
    for (const char* word : {"emory", "No space for", "allocate"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* c = static_cast<TClient*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (SaysOutOfMemory(text)) c->OutOfMemory = true;
    if (c->Error.empty()) c->Error = module && *module ? std::string(module) + ": " + text : std::string(text);
    return 1;  // handled: the global handler stays quiet
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Messages libtiff raises without a handle go to its process-wide handlers,
// which would print them on the standard error: silenced once.
void SilenceGlobalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// "Erreur TIFF : <our sentence> (<libtiff's first error>)"; a failed or
// refused allocation inside libtiff is the program's out-of-memory error.
[[noreturn]] void Refuse(const std::string& sentence, const std::string& libraryText = {}) {
    throw EInvalidGraphic(TrFormat("Erreur %s : %s", {"TIFF", Tr(sentence) + (libraryText.empty() ? "" : " (" + libraryText + ")")}));
}

[[noreturn]] void Fail(const TClient& c, const std::string& sentence, const std::string& libraryText = {}) {
    if (c.OutOfMemory) throw EOutOfMemory();
    Refuse(sentence, c.Error.empty() ? libraryText : c.Error);
}

struct TTiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffCloser>;

// Opens the TIFF data at the stream's position and reads its first directory.
// libtiff reads everything through the procedures above, except uncompressed
// tiled pictures: libtiff 4.5 rejects their tiles when it reads them through
// the procedures ("Invalid tile byte count"), so those get the TIFF data as a
// map, from the memory stream itself or copied (within the picture limit).
TTiffHandle OpenOnce(TClient& client, bool mapped);

TTiffHandle Open(TStream& stream, TClient& client) {
    SilenceGlobalHandlers();
    client.Stream = &stream;
    client.Base = stream.Position();
    client.Size = std::max<std::int64_t>(0, stream.Size() - client.Base);
    TTiffHandle tif = OpenOnce(client, false);
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsTiled(tif.get()) || compression != COMPRESSION_NONE) return tif;
    tif.reset();
    client.Error.clear();
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
        client.Map = memory->Data().data() + client.Base;
    } else {
        stream.SetPosition(client.Base);
        client.Copy = stream.ReadBytes(std::uint64_t(client.Size));
        client.Map = client.Copy.data();
    }
    stream.SetPosition(client.Base);
    return OpenOnce(client, true);
}

TTiffHandle OpenOnce(TClient& client, bool mapped) {
    client.Stream->SetPosition(client.Base);
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                          &TIFFOpenOptionsFree);
    if (!options) throw EOutOfMemory();
    // No single allocation of the library may exceed what a picture may hold.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(std::min<std::size_t>(
                                                           MaxPictureBytes(), std::numeric_limits<tmsize_t>::max())));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &OnError, &client);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &OnWarning, nullptr);
    // "m": no map, every read through the procedures.
    TIFF* tif = TIFFClientOpenExt("TIFF", mapped ? "r" : "rm", &client, &ReadProc, &WriteProc, &SeekProc, &CloseProc, &SizeProc,
                                  &MapProc, &UnmapProc, options.get());
    if (!tif) Fail(client, VX_N("fichier illisible"));
    return TTiffHandle(tif);
}

// libtiff's conversion of the first directory to 8-bit RGBA rows.
class TRgbaImage {
public:
    TRgbaImage(TIFF* tif, const TClient& client) {
        char message[1024] = "";
        if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&image_, tif, 1, message))
            Fail(client, "conversion en RVB impossible", message);
        // Rows come as the file stores them (requested orientation equal to
        // the file's: libtiff flips nothing); ApplyOrientation turns them.
        image_.req_orientation = image_.orientation;
    }
    ~TRgbaImage() { TIFFRGBAImageEnd(&image_); }
    TRgbaImage(const TRgbaImage&) = delete;
    TRgbaImage& operator=(const TRgbaImage&) = delete;

    TIFFRGBAImage& Get() { return image_; }
    // libtiff premultiplies unassociated alpha while converting.
    bool Alpha() const { return image_.alpha != 0; }
    int Orientation() const { return image_.orientation; }

private:
    TIFFRGBAImage image_{};
};

// Every strip or tile with data must lie inside the file, and one at least
// must have data, before the picture is allocated.
void CheckStriles(TIFF* tif, const TClient& client) {
    const bool tiled = TIFFIsTiled(tif);
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const std::uint64_t size = std::uint64_t(client.Size);
    bool any = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        int err = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
        const std::uint64_t count = err ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &err);
        if (err)
            Fail(client, tiled ? TrFormat("position de la tuile %s illisible", {std::to_string(i)})
                               : TrFormat("position de la bande %s illisible", {std::to_string(i)}));
        if (count == 0) continue;
        if (offset > size || count > size - offset)
            Refuse(tiled ? TrFormat("la tuile %s dépasse la fin du fichier", {std::to_string(i)})
                         : TrFormat("la bande %s dépasse la fin du fichier", {std::to_string(i)}));
        any = true;
    }
    if (!any) Refuse(VX_N("image sans données"));
}

struct TLibraryInfo {
    std::uint32_t Width = 0, Height = 0;
    int Orientation = 1;
    bool Alpha = false;
};

TLibraryInfo Describe(TRgbaImage& image) {
    TLibraryInfo info;
    info.Width = image.Get().width;
    info.Height = image.Get().height;
    info.Orientation = image.Orientation();
    info.Alpha = image.Alpha();
    if (info.Width == 0 || info.Height == 0) Refuse(VX_N("image de taille nulle"));
    if (info.Width > 0x7FFFFFFFu || info.Height > 0x7FFFFFFFu) throw EOutOfMemory();
    return info;
}

std::vector<std::uint8_t> Block(TIFF* tif, ttag_t tag) {
    std::uint32_t count = 0;
    void* data = nullptr;
    if (!TIFFGetField(tif, tag, &count, &data) || !data || count == 0 || count > kMaxMetadataBlockBytes) return {};
    const auto* p = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(p, p + count);
}

// Samples libtiff's RGBA conversion does not read: integer samples of other
// widths than 1, 2, 4, 8 and 16 bits, and floating-point samples. Gray and
// RGB pictures (with an alpha sample) of those are decoded strip by strip or
// tile by tile through libtiff and scaled to 8 bits here: integers from
// 0..2^bits - 1, floating-point values from 0..1 (values outside are clipped).
struct TSampleLayout {
    std::uint16_t Bits = 8, Samples = 1, Format = SAMPLEFORMAT_UINT, Planar = PLANARCONFIG_CONTIG;
    unsigned Colour = 1;         // 1 gray, 3 RGB
    int AlphaIndex = -1;         // the sample that is alpha, -1 for none
    TAlphaFormat Alpha = TAlphaFormat::afIgnored;
    bool WhiteIsZero = false;
    int Orientation = 1;
    std::uint32_t Width = 0, Height = 0;
};

// Whether the first directory needs the sample reader; fills its layout.
bool SampleLayoutOf(TIFF* tif, TSampleLayout& s) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.Bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &s.Format);
    const bool floating = s.Format == SAMPLEFORMAT_IEEEFP;
    if (!floating && (s.Bits == 1 || s.Bits == 2 || s.Bits == 4 || s.Bits == 8 || s.Bits == 16)) return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.Samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &s.Planar);
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = s.Samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    const std::string what = floating ? TrFormat("échantillons flottants de %s bits", {std::to_string(s.Bits)})
                                      : TrFormat("échantillons de %s bits", {std::to_string(s.Bits)});
    if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_RGB)
        Refuse(TrFormat("%s lus pour les images en gris et RVB seulement (photométrie %s)",
                        {what, std::to_string(photometric)}));
    if (floating ? s.Bits != 16 && s.Bits != 32 && s.Bits != 64 : s.Bits == 0 || s.Bits > 32)
        Refuse(TrFormat("%s non pris en charge", {what}));
    s.Colour = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (s.Samples < s.Colour) Refuse(TrFormat("image RVB à %s échantillons", {std::to_string(s.Samples)}));
    s.WhiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    std::uint16_t extra = 0;
    std::uint16_t* types = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &types) && extra > 0 && types && s.Samples > s.Colour &&
        (types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA)) {
        s.AlphaIndex = int(s.Colour);
        s.Alpha = types[0] == EXTRASAMPLE_ASSOCALPHA ? TAlphaFormat::afPremultiplied : TAlphaFormat::afDefined;
    }
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    s.Orientation = orientation;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.Width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.Height);
    if (s.Width == 0 || s.Height == 0) Refuse(VX_N("image de taille nulle"));
    if (s.Width > 0x7FFFFFFFu || s.Height > 0x7FFFFFFFu) throw EOutOfMemory();
    return true;
}

// An IEEE 754 half-precision value.
float HalfToFloat(std::uint16_t h) {
    const int exponent = (h >> 10) & 31, mantissa = h & 1023;
    const float sign = (h & 0x8000) ? -1.0f : 1.0f;
    if (exponent == 0) return sign * std::ldexp(float(mantissa), -24);
    if (exponent == 31) return mantissa ? std::numeric_limits<float>::quiet_NaN() : sign * INFINITY;
    return sign * std::ldexp(float(mantissa + 1024), exponent - 25);
}

// Sample index of a decoded row as 8 bits. libtiff gives whole-byte samples
// in the machine's byte order and narrower ones as a bit stream, most
// significant bit first.
std::uint8_t SampleTo8(const TSampleLayout& s, const std::uint8_t* row, std::size_t index) {
    if (s.Format == SAMPLEFORMAT_IEEEFP) {
        double v;
        if (s.Bits == 16) {
            std::uint16_t h;
            std::memcpy(&h, row + 2 * index, 2);
            v = HalfToFloat(h);
        } else if (s.Bits == 32) {
            float f;
            std::memcpy(&f, row + 4 * index, 4);
            v = f;
        } else {
            std::memcpy(&v, row + 8 * index, 8);
        }
        if (!(v > 0)) return 0;  // also NaN
        if (v >= 1) return 255;
        return std::uint8_t(std::lround(v * 255));
    }
    std::uint64_t v = 0;
    if (s.Bits % 8 == 0) {
        const std::size_t n = s.Bits / 8;
        std::uint8_t b[4] = {};
        std::memcpy(b, row + n * index, n);
        for (std::size_t i = 0; i < n; ++i)
            v |= std::uint64_t(b[i]) << (8 * (std::endian::native == std::endian::little ? i : n - 1 - i));
    } else {
        const std::uint64_t bit = std::uint64_t(index) * s.Bits;
        for (unsigned i = 0; i < s.Bits; ++i) {
            const std::uint64_t at = bit + i;
            v = (v << 1) | ((row[at / 8] >> (7 - at % 8)) & 1u);
        }
    }
    const std::uint64_t top = (std::uint64_t(1) << s.Bits) - 1;
    return std::uint8_t((v * 255 + top / 2) / top);
}

void ReadSamples(TIFF* tif, const TClient& client, const TSampleLayout& s, TBitmap& bitmap) {
    const TPixelFormat format = s.AlphaIndex >= 0 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    const std::size_t w = s.Width, h = s.Height, step = s.AlphaIndex >= 0 ? 4 : 3;
    CheckPictureBytes(CheckedMul(AlignedRowBytes(w, BitsPerPixel(format)), h));
    CheckStriles(tif, client);
    const bool tiled = TIFFIsTiled(tif);
    const std::uint64_t bufferBytes = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    const std::uint64_t rowBytes = tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
    if (bufferBytes == 0 || rowBytes == 0) Fail(client, VX_N("taille des bandes illisible"));
    CheckPictureBytes(std::size_t(bufferBytes));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bufferBytes));

    bitmap.Clear();
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(int(w), int(h));
    bitmap.SetAlphaFormat(s.Alpha);
    const bool separate = s.Planar == PLANARCONFIG_SEPARATE;
    const unsigned planes = separate ? s.Samples : 1, perPixel = separate ? 1 : s.Samples;
    // Writes the samples of a decoded block (rows x cols pixels at x0, y0) of
    // one plane into the bitmap: gray fills blue, green and red; red,
    // green, blue and alpha go to their bytes; other samples are ignored.
    auto put = [&](std::size_t x0, std::size_t y0, std::size_t cols, std::size_t rows, unsigned plane) {
        for (std::size_t r = 0; r < rows; ++r) {
            const std::uint8_t* row = buffer.data() + r * rowBytes;
            std::uint8_t* d = bitmap.ScanLine(int(y0 + r)) + x0 * step;
            for (std::size_t c = 0; c < cols; ++c, d += step)
                for (unsigned k = 0; k < perPixel; ++k) {
                    const int sample = int(separate ? plane : k);
                    std::uint8_t v = SampleTo8(s, row, c * perPixel + k);
                    if (sample < int(s.Colour)) {
                        if (s.WhiteIsZero) v = std::uint8_t(255 - v);
                        if (s.Colour == 1) d[0] = d[1] = d[2] = v;
                        else d[2 - sample] = v;
                    } else if (sample == s.AlphaIndex) {
                        d[3] = v;
                    }
                }
        }
    };
    auto decoded = [&](tmsize_t n) {
        if (n < 0) Fail(client, VX_N("décodage impossible"));
    };
    if (tiled) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) Fail(client, VX_N("tuiles sans taille"));
        for (unsigned p = 0; p < planes; ++p)
            for (std::size_t y = 0; y < h; y += th)
                for (std::size_t x = 0; x < w; x += tw) {
                    std::fill(buffer.begin(), buffer.end(), std::uint8_t(0));
                    decoded(TIFFReadEncodedTile(tif, TIFFComputeTile(tif, std::uint32_t(x), std::uint32_t(y), 0, std::uint16_t(p)),
                                                buffer.data(), tmsize_t(buffer.size())));
                    put(x, y, std::min<std::size_t>(tw, w - x), std::min<std::size_t>(th, h - y), p);
                }
    } else {
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        const std::size_t rps = rowsPerStrip == 0 ? h : std::min<std::size_t>(rowsPerStrip, h);
        for (unsigned p = 0; p < planes; ++p)
            for (std::size_t y = 0; y < h; y += rps) {
                std::fill(buffer.begin(), buffer.end(), std::uint8_t(0));
                decoded(TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, std::uint32_t(y), std::uint16_t(p)),
                                             buffer.data(), tmsize_t(buffer.size())));
                put(0, y, w, std::min(rps, h - y), p);
            }
    }
}

// The metadata blocks and the orientation, once the pixels are in.
void FinishPicture(TIFF* tif, int orientation, TBitmap& bitmap) {
    bitmap.Metadata = {};
    bitmap.Metadata.Icc = Block(tif, TIFFTAG_ICCPROFILE);
    bitmap.Metadata.Xmp = Block(tif, TIFFTAG_XMLPACKET);
    if (orientation >= 1 && orientation <= 8) bitmap.Metadata.Orientation = orientation;
    if (AutoOrient()) ApplyOrientation(bitmap, orientation);
    bitmap.Metadata.OrientationApplied = AutoOrient();
}

}  // namespace

void LoadTiffWithLibrary(TStream& stream, TBitmap& bitmap) {
    TClient client;
    const TTiffHandle tif = Open(stream, client);
    TSampleLayout samples;
    if (SampleLayoutOf(tif.get(), samples)) {
        ReadSamples(tif.get(), client, samples, bitmap);
        FinishPicture(tif.get(), samples.Orientation, bitmap);
        return;
    }
    TRgbaImage image(tif.get(), client);
    const TLibraryInfo info = Describe(image);
    const TPixelFormat format = info.Alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    const std::size_t w = info.Width, h = info.Height;
    CheckPictureBytes(CheckedMul(AlignedRowBytes(w, BitsPerPixel(format)), h));
    CheckStriles(tif.get(), client);

    // The rows come in bands of whole strips or tiles, so that no strip is
    // decoded twice and only one band of 32-bit pixels is held besides the
    // bitmap.
    std::uint32_t unit = 0;
    if (TIFFIsTiled(tif.get())) TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &unit);
    else TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &unit);
    const std::size_t unitRows = unit == 0 ? h : std::min<std::size_t>(unit, h);
    constexpr std::size_t kBandBytes = std::size_t(8) << 20;
    const std::size_t fit = kBandBytes / CheckedMul(w, 4) / unitRows;
    const std::size_t band = std::min(h, unitRows * std::max<std::size_t>(1, fit));
    CheckPictureBytes(CheckedMul(CheckedMul(w, 4), band));
    std::vector<std::uint32_t> raster(w * band);

    bitmap.Clear();
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(int(w), int(h));
    bitmap.SetAlphaFormat(info.Alpha ? TAlphaFormat::afPremultiplied : TAlphaFormat::afIgnored);
    const std::size_t step = info.Alpha ? 4 : 3;
    for (std::size_t y = 0; y < h; y += band) {
        const std::size_t rows = std::min(band, h - y);
        image.Get().row_offset = int(y);
        image.Get().col_offset = 0;
        if (!TIFFRGBAImageGet(&image.Get(), raster.data(), std::uint32_t(w), std::uint32_t(rows)))
            Fail(client, VX_N("décodage impossible"));
        for (std::size_t r = 0; r < rows; ++r) {
            const std::uint32_t* s = raster.data() + r * w;
            std::uint8_t* d = bitmap.ScanLine(int(y + r));
            for (std::size_t x = 0; x < w; ++x, d += step) {
                d[0] = std::uint8_t(TIFFGetB(s[x]));
                d[1] = std::uint8_t(TIFFGetG(s[x]));
                d[2] = std::uint8_t(TIFFGetR(s[x]));
                if (info.Alpha) d[3] = std::uint8_t(TIFFGetA(s[x]));
            }
        }
    }
    raster = {};
    FinishPicture(tif.get(), info.Orientation, bitmap);
}

namespace {

class TLibraryTiffRows : public IRowSource {
public:
    TLibraryTiffRows(std::unique_ptr<TStream> file, TPictureMetadata& metadata) : file_(std::move(file)) {
        tif_ = Open(*file_, client_);
        TIFF* tif = tif_.get();
        TSampleLayout samples;
        std::uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || SampleLayoutOf(tif, samples)) return;
        image_ = std::make_unique<TRgbaImage>(tif, client_);
        const TLibraryInfo info = Describe(*image_);
        if (info.Alpha || (AutoOrient() && info.Orientation != ORIENTATION_TOPLEFT)) return;
        w_ = info.Width;
        h_ = info.Height;
        // The picture limit bounds what is held: the band, not the picture.
        CheckStriles(tif, client_);
        // The bands of the whole-picture load: whole strips, about 8 MiB of
        // 32-bit pixels.
        std::uint32_t unit = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
        const std::size_t unitRows = unit == 0 ? h_ : std::min<std::size_t>(unit, h_);
        constexpr std::size_t kBandBytes = std::size_t(8) << 20;
        const std::size_t fit = kBandBytes / CheckedMul(w_, 4) / unitRows;
        band_ = std::min(h_, unitRows * std::max<std::size_t>(1, fit));
        CheckPictureBytes(CheckedMul(CheckedMul(w_, 4), band_));
        metadata = {};
        metadata.Icc = Block(tif, TIFFTAG_ICCPROFILE);
        metadata.Xmp = Block(tif, TIFFTAG_XMLPACKET);
        if (info.Orientation >= 1 && info.Orientation <= 8) metadata.Orientation = info.Orientation;
        metadata.OrientationApplied = AutoOrient();
        streamable_ = true;
    }

    bool Streamable() const { return streamable_; }
    int Width() const override { return int(w_); }
    int Height() const override { return int(h_); }

    void Read(std::uint8_t* const* rows, int count) override {
        for (int i = 0; i < count; ++i, ++y_) {
            if (y_ >= top_ + held_) Decode();
            const std::uint32_t* s = raster_.data() + (y_ - top_) * w_;
            std::uint8_t* d = rows[i];
            for (std::size_t x = 0; x < w_; ++x, d += 3) {
                d[0] = std::uint8_t(TIFFGetB(s[x]));
                d[1] = std::uint8_t(TIFFGetG(s[x]));
                d[2] = std::uint8_t(TIFFGetR(s[x]));
            }
        }
    }

private:
    void Decode() {
        top_ = y_;
        held_ = std::min(band_, h_ - top_);
        if (raster_.empty()) raster_.resize(w_ * band_);
        image_->Get().row_offset = int(top_);
        image_->Get().col_offset = 0;
        if (!TIFFRGBAImageGet(&image_->Get(), raster_.data(), std::uint32_t(w_), std::uint32_t(held_)))
            Fail(client_, VX_N("décodage impossible"));
    }

    std::unique_ptr<TStream> file_;
    TClient client_;
    TTiffHandle tif_;
    std::unique_ptr<TRgbaImage> image_;
    std::vector<std::uint32_t> raster_;
    std::size_t w_ = 0, h_ = 0, band_ = 0, top_ = 0, held_ = 0, y_ = 0;
    bool streamable_ = false;
};

}  // namespace

std::unique_ptr<IRowSource> OpenTiffLibraryRows(const std::string& path, TPictureMetadata& metadata) {
    try {
        auto rows = std::make_unique<TLibraryTiffRows>(
            std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyWrite), metadata);
        if (rows->Streamable()) return rows;
    } catch (const std::exception&) {
    }
    return nullptr;
}

void ReadTiffInfoWithLibrary(TStream& stream, TPictureInfo& out) {
    TClient client;
    const TTiffHandle tif = Open(stream, client);
    TSampleLayout samples;
    TLibraryInfo info;
    if (SampleLayoutOf(tif.get(), samples)) {
        info = {samples.Width, samples.Height, samples.Orientation, samples.AlphaIndex >= 0};
    } else {
        TRgbaImage image(tif.get(), client);
        info = Describe(image);
    }
    const bool turned = AutoOrient() && info.Orientation >= 5 && info.Orientation <= 8;
    FillPictureInfo(out, int(turned ? info.Height : info.Width), int(turned ? info.Width : info.Height),
                    info.Alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, info.Alpha);
    out.Metadata.Icc = Block(tif.get(), TIFFTAG_ICCPROFILE);
    out.Metadata.Xmp = Block(tif.get(), TIFFTAG_XMLPACKET);
    if (info.Orientation >= 1 && info.Orientation <= 8) out.Metadata.Orientation = info.Orientation;
}

}  // namespace vx
