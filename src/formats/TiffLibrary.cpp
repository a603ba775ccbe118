#include "formats/TiffLibrary.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/ReaderFamily.h"
#include "platform/Orientation.h"
#include "platform/SafeMath.h"

namespace vx {

namespace {

// The stream as libtiff sees it: offsets count from the start of the TIFF
// data, which need not be the start of the stream.
struct TClient {
    TStream* Stream = nullptr;
    std::int64_t Base = 0;
    std::int64_t Size = 0;  // bytes of TIFF data
    std::string Error;      // the first error libtiff reported on this handle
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

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* c = static_cast<TClient*>(user);
    if (c->Error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        c->Error = module && *module ? std::string(module) + ": " + text : std::string(text);
    }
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

[[noreturn]] void Fail(const TClient& c, const std::string& fallback) {
    throw EInvalidGraphic(c.Error.empty() ? fallback : c.Error);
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
    if (!tif) Fail(client, "TIFF: cannot read the file");
    return TTiffHandle(tif);
}

// libtiff's conversion of the first directory to 8-bit RGBA rows.
class TRgbaImage {
public:
    TRgbaImage(TIFF* tif, const TClient& client) {
        char message[1024] = "";
        if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&image_, tif, 1, message))
            Fail(client, std::string("TIFF: ") + message);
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
    const char* kind = tiled ? "tile" : "strip";
    const std::uint64_t size = std::uint64_t(client.Size);
    bool any = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        int err = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
        const std::uint64_t count = err ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &err);
        if (err) Fail(client, std::string("TIFF: cannot read the position of ") + kind + " " + std::to_string(i));
        if (count == 0) continue;
        if (offset > size || count > size - offset)
            throw EInvalidGraphic(std::string("TIFF: ") + kind + " " + std::to_string(i) + " lies beyond the end of the file");
        any = true;
    }
    if (!any) throw EInvalidGraphic("TIFF: the picture has no image data");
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
    if (info.Width == 0 || info.Height == 0) throw EInvalidGraphic("TIFF: the picture has no pixels");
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

}  // namespace

void LoadTiffWithLibrary(TStream& stream, TBitmap& bitmap) {
    TClient client;
    const TTiffHandle tif = Open(stream, client);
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
            Fail(client, "TIFF: cannot decode the picture");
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

    bitmap.Metadata = {};
    bitmap.Metadata.Icc = Block(tif.get(), TIFFTAG_ICCPROFILE);
    bitmap.Metadata.Xmp = Block(tif.get(), TIFFTAG_XMLPACKET);
    if (info.Orientation >= 1 && info.Orientation <= 8) bitmap.Metadata.Orientation = info.Orientation;
    if (AutoOrient()) ApplyOrientation(bitmap, info.Orientation);
}

void ReadTiffInfoWithLibrary(TStream& stream, TPictureInfo& out) {
    TClient client;
    const TTiffHandle tif = Open(stream, client);
    TRgbaImage image(tif.get(), client);
    const TLibraryInfo info = Describe(image);
    const bool turned = AutoOrient() && info.Orientation >= 5 && info.Orientation <= 8;
    FillPictureInfo(out, int(turned ? info.Height : info.Width), int(turned ? info.Width : info.Height),
                    info.Alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, info.Alpha);
    out.Metadata.Icc = Block(tif.get(), TIFFTAG_ICCPROFILE);
    out.Metadata.Xmp = Block(tif.get(), TIFFTAG_XMLPACKET);
    if (info.Orientation >= 1 && info.Orientation <= 8) out.Metadata.Orientation = info.Orientation;
}

}  // namespace vx
