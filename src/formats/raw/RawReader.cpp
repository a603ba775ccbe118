#include "formats/raw/RawReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include <libraw/libraw.h>

#include "formats/FormatModules.h"
#include "formats/LibraryReader.h"
#include "platform/Jpeg.h"
#include "platform/Orientation.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"
#include "platform/Translation.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TRawImage, &TBitmap::StaticClass())

namespace {

const char* const kFormat = "RAW";

[[noreturn]] void Fail(const std::string& message) { libreader::Fail(kFormat, message); }

// LibRaw's result codes in our words.
const char* CodeText(int code) {
    switch (code) {
        case LIBRAW_FILE_UNSUPPORTED: return VX_N("appareil non reconnu");
        case LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE: return VX_N("image absente du fichier");
        case LIBRAW_OUT_OF_ORDER_CALL: return VX_N("appel dans le mauvais ordre");
        case LIBRAW_NO_THUMBNAIL: return VX_N("aperçu absent");
        case LIBRAW_UNSUPPORTED_THUMBNAIL: return VX_N("format d'aperçu non pris en charge");
        case LIBRAW_INPUT_CLOSED: return VX_N("entrée fermée");
        case LIBRAW_NOT_IMPLEMENTED: return VX_N("format non pris en charge");
        case LIBRAW_DATA_ERROR: return VX_N("données corrompues");
        case LIBRAW_IO_ERROR: return VX_N("fichier tronqué ou illisible");
        case LIBRAW_CANCELLED_BY_CALLBACK: return VX_N("décodage interrompu");
        case LIBRAW_BAD_CROP: return VX_N("recadrage invalide");
        default: return VX_N("échec du décodage");
    }
}

// LibRaw's orientation code (its flip: bit 2 swaps the axes, bit 1 turns
// the rows, bit 0 the columns) as the EXIF value.
int ExifFromFlip(int flip) {
    static const int kExif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return kExif[flip & 7];
}

// The library's reports on damaged data and failed allocations, which it
// would otherwise print on standard error.
void OnDataError(void* data, const char*, const int offset) {
    auto* o = static_cast<int*>(data);
    if (*o == 0) *o = offset < 0 ? -1 : offset + 1;
}
void OnMemoryError(void*, const char*, const char*) {}

// One use of LibRaw over one file held in memory. Every call of the
// library goes through Check or Guard: a result code becomes "Erreur RAW :
// <our words> (<the library's words>)", an exception (LibRaw throws
// std::bad_alloc and its own) never leaves this class.
class Session {
public:
    // Over the file's bytes in memory.
    explicit Session(std::span<const std::uint8_t> bytes) {
        Open([&] { return raw_->open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size()); });
    }
    // Over a file LibRaw reads itself, only the parts it needs: the header
    // and the preview of a thumbnail are a small part of a RAW file.
    explicit Session(const std::string& path) {
        Open([&] { return raw_->open_file(path.c_str()); });
    }

    LibRaw& Raw() { return *raw_; }
    int Orientation() const { return orientation_; }

    // The size of the developed picture as stored (LibRaw's output size,
    // with the pixel aspect corrected).
    void OutputSize(int& width, int& height) {
        Guard([&] {
            raw_->imgdata.params.user_flip = 0;
            Check(raw_->adjust_sizes_info_only());
        });
        width = raw_->imgdata.sizes.width;
        height = raw_->imgdata.sizes.height;
    }

    // Refuses before unpacking what would pass the picture limit: the raw
    // samples (16 bits each), the four-channel working image LibRaw
    // develops in (four 16-bit values a pixel) and the 8-bit result.
    void CheckSizes(bool half) {
        const libraw_image_sizes_t& s = raw_->imgdata.sizes;
        CheckPictureBytes(CheckedMul(CheckedMul(s.raw_width, s.raw_height), 2));
        const std::size_t w = half ? (s.width + 1u) / 2 : s.width, h = half ? (s.height + 1u) / 2 : s.height;
        CheckPictureBytes(CheckedMul(CheckedMul(w, h), 8));
        libreader::CheckPictureSize(kFormat, w, h, false);
    }

    // The developed picture as stored (not turned).
    TBitmap Develop(bool half) {
        CheckSizes(half);
        TBitmap out;
        Guard([&] {
            raw_->imgdata.params.user_flip = 0;
            raw_->imgdata.params.half_size = half ? 1 : 0;
            Check(raw_->unpack());
            CheckData();
            Check(raw_->dcraw_process());
            CheckData();
            int code = LIBRAW_SUCCESS;
            std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(
                raw_->dcraw_make_mem_image(&code), LibRaw::dcraw_clear_mem);
            Check(code);
            if (!image) throw EOutOfMemory();
            out = FromProcessed(*image);
        });
        return out;
    }

    // The embedded preview, decoded at least minWidth x minHeight where it
    // allows (the size as stored); an empty bitmap when the file has none
    // LibRaw can give.
    TBitmap Preview(int minWidth, int minHeight) {
        TBitmap out;
        Guard([&] {
            if (raw_->unpack_thumb() != LIBRAW_SUCCESS) return;
            const libraw_thumbnail_t& t = raw_->imgdata.thumbnail;
            if (!t.thumb || t.tlength == 0) return;
            if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
                out = DecodeJpegScaled(reinterpret_cast<const std::uint8_t*>(t.thumb), t.tlength, minWidth,
                                       minHeight);
            } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.tcolors == 3 &&
                       std::uint64_t(t.twidth) * t.theight * 3 <= t.tlength) {
                libreader::CheckPictureSize(kFormat, t.twidth, t.theight, false);
                libreader::PrepareBitmap(out, t.twidth, t.theight, false);
                const auto* s = reinterpret_cast<const std::uint8_t*>(t.thumb);
                for (int y = 0; y < t.theight; ++y) {
                    std::uint8_t* d = out.ScanLine(y);
                    for (int x = 0; x < t.twidth; ++x, s += 3, d += 3) {
                        d[0] = s[2];
                        d[1] = s[1];
                        d[2] = s[0];
                    }
                }
            }
        });
        return out;
    }

    TRawShotFacts Facts() const {
        const libraw_data_t& d = raw_->imgdata;
        TRawShotFacts f;
        f.Make.assign(d.idata.make, strnlen(d.idata.make, sizeof d.idata.make));
        f.Model.assign(d.idata.model, strnlen(d.idata.model, sizeof d.idata.model));
        f.Lens.assign(d.lens.Lens, strnlen(d.lens.Lens, sizeof d.lens.Lens));
        f.Artist.assign(d.other.artist, strnlen(d.other.artist, sizeof d.other.artist));
        f.Orientation = orientation_;
        f.Shutter = d.other.shutter;
        f.Aperture = d.other.aperture;
        f.Iso = d.other.iso_speed;
        f.FocalLength = d.other.focal_len;
        f.Timestamp = static_cast<long long>(d.other.timestamp);
        const libraw_gps_info_t& g = d.other.parsed_gps;
        if (g.gpsparsed) {
            f.HasGps = true;
            std::copy(g.latitude, g.latitude + 3, f.Latitude);
            std::copy(g.longitude, g.longitude + 3, f.Longitude);
            std::copy(g.gpstimestamp, g.gpstimestamp + 3, f.GpsTime);
            f.Altitude = g.altitude;
            f.LatitudeRef = g.latref == 'S' ? 'S' : 'N';
            f.LongitudeRef = g.longref == 'W' ? 'W' : 'E';
            f.BelowSeaLevel = g.altref == 1;
        }
        return f;
    }

private:
    template <typename F>
    void Open(F&& open) {
        Guard([&] {
            raw_ = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
            raw_->set_dataerror_handler(OnDataError, &dataError_);
            raw_->set_memerror_handler(OnMemoryError, nullptr);
            libraw_output_params_t& p = raw_->imgdata.params;
            p.use_camera_wb = 1;
            p.output_color = 1;  // sRGB
            p.output_bps = 8;
            // LibRaw's own bound on its raw buffers, from our picture limit.
            p.max_raw_memory_mb = unsigned(std::max<std::size_t>(1, MaxPictureBytes() >> 20));
            Check(open());
        });
        const libraw_image_sizes_t& s = raw_->imgdata.sizes;
        if (s.width == 0 || s.height == 0 || s.raw_width == 0 || s.raw_height == 0) Fail(VX_N("image de taille nulle"));
        orientation_ = ExifFromFlip(s.flip);
    }

    static void Check(int code) {
        if (code == LIBRAW_SUCCESS) return;
        if (code == LIBRAW_UNSUFFICIENT_MEMORY || code == LIBRAW_TOO_BIG || code == LIBRAW_MEMPOOL_OVERFLOW)
            throw EOutOfMemory();
        Fail(std::string(Tr(CodeText(code))) + " (" + libraw_strerror(code) + ")");
    }

    // LibRaw goes on over damaged or missing data, filling in what it
    // cannot read: such a picture is refused rather than shown half made.
    void CheckData() const {
        if (dataError_ == -1) Fail(VX_N("fichier tronqué (Unexpected end of file)"));
        if (dataError_ > 0)
            Fail(TrFormat("données corrompues à l'octet %s (Corrupted data)", {std::to_string(dataError_ - 1)}));
    }

    template <typename F>
    static void Guard(F&& f) {
        try {
            f();
        } catch (const Exception&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        } catch (const std::exception& e) {
            Fail(TrFormat("échec du décodage (%s)", {e.what()}));
        } catch (...) {
            Fail(VX_N("échec du décodage (LibRaw)"));
        }
    }

    static TBitmap FromProcessed(const libraw_processed_image_t& image) {
        if (image.type != LIBRAW_IMAGE_BITMAP || image.bits != 8 || (image.colors != 3 && image.colors != 1))
            Fail(VX_N("image développée inattendue"));
        const std::size_t rowBytes = std::size_t(image.width) * image.colors;
        if (CheckedMul(rowBytes, image.height) > image.data_size) Fail(VX_N("image développée inattendue"));
        libreader::CheckPictureSize(kFormat, image.width, image.height, false);
        TBitmap out;
        libreader::PrepareBitmap(out, image.width, image.height, false);
        for (int y = 0; y < image.height; ++y) {
            const std::uint8_t* s = image.data + std::size_t(y) * rowBytes;
            std::uint8_t* d = out.ScanLine(y);
            for (int x = 0; x < image.width; ++x, d += 3) {
                if (image.colors == 1) {
                    d[0] = d[1] = d[2] = s[x];
                } else {
                    d[0] = s[3 * x + 2];
                    d[1] = s[3 * x + 1];
                    d[2] = s[3 * x];
                }
            }
        }
        return out;
    }

    std::unique_ptr<LibRaw> raw_;
    int dataError_ = 0;
    int orientation_ = 1;
};

TPictureMetadata MetadataOf(const Session& session) {
    TPictureMetadata m;
    m.Exif = BuildRawExif(session.Facts());
    m.Orientation = session.Orientation();
    return m;
}

// --- The EXIF block ---

class IfdWriter {
public:
    void Ascii(std::uint16_t tag, const std::string& text) {
        if (text.empty()) return;
        std::vector<std::uint8_t> v(text.begin(), text.end());
        v.push_back(0);
        const auto n = std::uint32_t(v.size());
        Add(tag, 2, n, std::move(v));
    }
    void Short(std::uint16_t tag, std::uint16_t value) { Add(tag, 3, 1, {std::uint8_t(value), std::uint8_t(value >> 8)}); }
    void Long(std::uint16_t tag, std::uint32_t value) { Add(tag, 4, 1, Le32(value)); }
    void Bytes(std::uint16_t tag, std::uint16_t type, std::vector<std::uint8_t> v) {
        const auto n = std::uint32_t(v.size());
        Add(tag, type, n, std::move(v));
    }
    void Rationals(std::uint16_t tag, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) {
        std::vector<std::uint8_t> v;
        for (const auto& [num, den] : values) {
            const auto a = Le32(num), b = Le32(den);
            v.insert(v.end(), a.begin(), a.end());
            v.insert(v.end(), b.begin(), b.end());
        }
        const auto n = std::uint32_t(values.size());
        Add(tag, 5, n, std::move(v));
    }
    bool Empty() const { return entries_.empty(); }
    // Bytes the IFD takes with its out-of-line values.
    std::size_t Size() const {
        std::size_t n = 2 + 12 * entries_.size() + 4;
        for (const Entry& e : entries_)
            if (e.value.size() > 4) n += (e.value.size() + 1) & ~std::size_t(1);
        return n;
    }
    // Writes the IFD at out's end (out holds the block from its start).
    void Write(std::vector<std::uint8_t>& out) const {
        std::vector<Entry> sorted = entries_;
        std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        const std::size_t at = out.size();
        std::size_t data = at + 2 + 12 * sorted.size() + 4;
        Put16(out, std::uint16_t(sorted.size()));
        std::vector<std::uint8_t> tail;
        for (const Entry& e : sorted) {
            Put16(out, e.tag);
            Put16(out, e.type);
            Put32(out, e.count);
            if (e.value.size() <= 4) {
                std::vector<std::uint8_t> v = e.value;
                v.resize(4, 0);
                out.insert(out.end(), v.begin(), v.end());
            } else {
                Put32(out, std::uint32_t(data + tail.size()));
                tail.insert(tail.end(), e.value.begin(), e.value.end());
                if (tail.size() & 1) tail.push_back(0);
            }
        }
        Put32(out, 0);  // no next IFD
        out.insert(out.end(), tail.begin(), tail.end());
    }

private:
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<std::uint8_t> value;
    };
    static std::vector<std::uint8_t> Le32(std::uint32_t v) {
        return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    }
    static void Put16(std::vector<std::uint8_t>& o, std::uint16_t v) {
        o.push_back(std::uint8_t(v));
        o.push_back(std::uint8_t(v >> 8));
    }
    static void Put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
        const auto b = Le32(v);
        o.insert(o.end(), b.begin(), b.end());
    }
    void Add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::vector<std::uint8_t> v) {
        entries_.push_back({tag, type, count, std::move(v)});
    }
    std::vector<Entry> entries_;
};

std::pair<std::uint32_t, std::uint32_t> Fraction(double value, std::uint32_t denominator) {
    if (!(value > 0) || value > 4.0e6) return {0, 1};
    return {std::uint32_t(std::lround(value * denominator)), denominator};
}

std::string ExifDate(long long timestamp) {
    if (timestamp <= 0) return {};
    // LibRaw reads the file's local date and time with mktime: localtime
    // gives them back.
    const std::time_t t = static_cast<std::time_t>(timestamp);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

}  // namespace

std::vector<std::uint8_t> BuildRawExif(const TRawShotFacts& f) {
    const std::string date = ExifDate(f.Timestamp);
    IfdWriter exif, gps;
    exif.Bytes(0x9000, 7, {'0', '2', '3', '2'});
    if (f.Shutter >= 1e-6f) {
        if (f.Shutter < 1) exif.Rationals(0x829A, {{1, std::uint32_t(std::lround(1.0 / f.Shutter))}});
        else exif.Rationals(0x829A, {Fraction(f.Shutter, 10)});
    }
    if (f.Aperture > 0) exif.Rationals(0x829D, {Fraction(f.Aperture, 10)});
    if (f.Iso > 0 && f.Iso < 65536) exif.Short(0x8827, std::uint16_t(std::lround(f.Iso)));
    exif.Ascii(0x9003, date);
    if (f.FocalLength > 0) exif.Rationals(0x920A, {Fraction(f.FocalLength, 10)});
    exif.Ascii(0xA434, f.Lens);
    if (f.HasGps) {
        gps.Bytes(0x0000, 1, {2, 2, 0, 0});
        gps.Ascii(0x0001, std::string(1, f.LatitudeRef));
        gps.Rationals(0x0002, {Fraction(f.Latitude[0], 1), Fraction(f.Latitude[1], 1), Fraction(f.Latitude[2], 1000)});
        gps.Ascii(0x0003, std::string(1, f.LongitudeRef));
        gps.Rationals(0x0004,
                      {Fraction(f.Longitude[0], 1), Fraction(f.Longitude[1], 1), Fraction(f.Longitude[2], 1000)});
        gps.Bytes(0x0005, 1, {std::uint8_t(f.BelowSeaLevel ? 1 : 0)});
        gps.Rationals(0x0006, {Fraction(std::fabs(f.Altitude), 100)});
        gps.Rationals(0x0007, {Fraction(f.GpsTime[0], 1), Fraction(f.GpsTime[1], 1), Fraction(f.GpsTime[2], 1000)});
    }
    // IFD0, then the sub-IFDs it points to: the pointers have a fixed size,
    // so IFD0's size is known before their offsets are.
    const auto first = [&](std::uint32_t exifAt, std::uint32_t gpsAt) {
        IfdWriter ifd0;
        ifd0.Ascii(0x010F, f.Make);
        ifd0.Ascii(0x0110, f.Model);
        ifd0.Short(0x0112, std::uint16_t(f.Orientation >= 1 && f.Orientation <= 8 ? f.Orientation : 1));
        ifd0.Ascii(0x0132, date);
        ifd0.Ascii(0x013B, f.Artist);
        ifd0.Long(0x8769, exifAt);
        if (f.HasGps) ifd0.Long(0x8825, gpsAt);
        return ifd0;
    };
    const std::size_t exifAt = 8 + first(0, 0).Size();
    const std::size_t gpsAt = exifAt + exif.Size();
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    first(std::uint32_t(exifAt), std::uint32_t(gpsAt)).Write(out);
    exif.Write(out);
    if (f.HasGps) gps.Write(out);
    return out;
}

void TRawImage::LoadFromStream(TStream& stream) {
    const std::vector<std::uint8_t> bytes = libreader::ReadInput(stream, kFormat);
    Session session(bytes);
    TBitmap decoded = session.Develop(false);
    if (AutoOrient()) ApplyOrientation(decoded, session.Orientation());
    TPictureMetadata metadata = MetadataOf(session);
    metadata.OrientationApplied = AutoOrient();
    static_cast<TBitmap&>(*this) = std::move(decoded);
    Metadata = std::move(metadata);
    Changed();
}

bool TRawImage::ReadInfo(TStream& stream, TPictureInfo& info) {
    const std::vector<std::uint8_t> bytes = libreader::ReadInput(stream, kFormat);
    Session session(bytes);
    info.Metadata = MetadataOf(session);
    int width = 0, height = 0;
    session.OutputSize(width, height);
    libreader::CheckPictureSize(kFormat, std::uint64_t(std::max(width, 0)), std::uint64_t(std::max(height, 0)), false);
    libreader::FillInfo(info, width, height, false, AutoOrient() && session.Orientation() >= 5);
    return true;
}

void TRawImage::Assign(const TGraphic* source) {
    TBitmap::Assign(source);
    if (source && source != this) Metadata = source->Metadata;
}

namespace {

TBitmap Reduced(Session& session, int minWidth, int minHeight) {
    minWidth = std::max(1, minWidth);
    minHeight = std::max(1, minHeight);
    const int orientation = AutoOrient() ? session.Orientation() : 1;
    // The sizes asked for, in the stored picture's axes.
    const bool swap = orientation >= 5;
    const int storedW = swap ? minHeight : minWidth, storedH = swap ? minWidth : minHeight;
    TBitmap picture;
    const libraw_thumbnail_t& t = session.Raw().imgdata.thumbnail;
    const bool previewLarge = t.twidth == 0 || t.theight == 0 ||
                              (std::max(t.twidth, t.theight) >= std::max(storedW, storedH) &&
                               std::min(t.twidth, t.theight) >= std::min(storedW, storedH));
    if (previewLarge) {
        // A preview that cannot be decoded leaves the developed picture.
        try {
            picture = session.Preview(storedW, storedH);
        } catch (const EInvalidGraphic&) {
            picture = TBitmap();
        }
        // A preview smaller than asked (its size was not known before) is
        // left for the developed picture.
        if (!picture.Empty() &&
            (std::max(picture.Width(), picture.Height()) < std::max(storedW, storedH) ||
             std::min(picture.Width(), picture.Height()) < std::min(storedW, storedH)))
            picture = TBitmap();
    }
    if (picture.Empty()) {
        const libraw_image_sizes_t& s = session.Raw().imgdata.sizes;
        const bool half = s.width / 2 >= storedW && s.height / 2 >= storedH;
        picture = session.Develop(half);
    }
    ApplyOrientation(picture, orientation);
    return picture;
}

}  // namespace

TBitmap TRawImage::DecodeReduced(std::span<const std::uint8_t> bytes, int minWidth, int minHeight) {
    Session session(bytes);
    return Reduced(session, minWidth, minHeight);
}

TBitmap TRawImage::DecodeReducedFile(const std::string& path, int minWidth, int minHeight) {
    Session session(path);
    return Reduced(session, minWidth, minHeight);
}

void RegisterRawReaderFormats() {
    for (const char* ext : {"dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "pef", "srw"})
        RegisterPictureFormat(ext, "Fichiers RAW", TRawImage::StaticClass());
}

}  // namespace vx
