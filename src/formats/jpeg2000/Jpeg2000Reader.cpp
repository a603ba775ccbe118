#include "formats/jpeg2000/Jpeg2000Reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <openjpeg.h>

#include "formats/FormatModules.h"
#include "formats/LibraryReader.h"
#include "platform/Exif.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"
#include "platform/Translation.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TJpeg2000Image, &TBitmap::StaticClass())

namespace {

const char* const kFormat = "JPEG 2000";

[[noreturn]] void Fail(const std::string& message) { libreader::Fail(kFormat, message); }

constexpr std::uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
// uuid boxes that carry metadata.
constexpr std::uint8_t kExifUuid[16] = {'J', 'p', 'g', 'T', 'i', 'f', 'f', 'E', 'x', 'i', 'f', '-', '>', 'J', 'P', '2'};
constexpr std::uint8_t kXmpUuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                       0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
// Metadata boxes kept up to this size.
constexpr std::size_t kMaxMetadataBox = std::size_t(16) << 20;

constexpr std::uint32_t Type(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint32_t(std::uint8_t(t[3]));
}

struct Box {
    std::uint32_t type = 0;
    std::size_t payload = 0;  // offset of the payload in the reader's span
    std::size_t length = 0;   // payload bytes
};

// The next box of a box list: its 4-byte length (1: an 8-byte length
// follows, 0: to the end of the list) and type.
Box NextBox(ByteReader& r) {
    const std::size_t start = r.Position();
    std::uint64_t length = r.ReadU32BE();
    Box b;
    b.type = r.ReadU32BE();
    if (length == 1) {
        const std::uint64_t hi = r.ReadU32BE();
        length = hi << 32 | r.ReadU32BE();
        if (length < 16) Fail(VX_N("boîte de longueur invalide"));
    } else if (length == 0) {
        length = r.Size() - start;
    } else if (length < 8) {
        Fail(VX_N("boîte de longueur invalide"));
    }
    b.payload = r.Position();
    const std::uint64_t header = b.payload - start;
    if (length - header > r.Remaining()) Fail(VX_N("boîte tronquée"));
    b.length = std::size_t(length - header);
    r.Skip(b.length);
    return b;
}

void ReadJp2Header(std::span<const std::uint8_t> box, TJ2kHeader& h) {
    ByteReader r(box);
    while (!r.AtEnd()) {
        const Box b = NextBox(r);
        ByteReader p(box.subspan(b.payload, b.length));
        if (b.type == Type("colr")) {
            const std::uint8_t method = p.ReadU8();
            p.Skip(2);
            if (method == 1 && h.ColourSpace == 0) h.ColourSpace = p.ReadU32BE();
            else if ((method == 2 || method == 3) && h.Icc.empty()) h.Icc.assign(box.begin() + std::ptrdiff_t(b.payload + 3), box.begin() + std::ptrdiff_t(b.payload + b.length));
        } else if (b.type == Type("pclr")) {
            const std::uint16_t entries = p.ReadU16BE();
            const std::uint8_t columns = p.ReadU8();
            if (entries == 0 || entries > 1024 || columns == 0) Fail(VX_N("palette invalide"));
            h.PaletteColumns = columns;
        } else if (b.type == Type("cdef")) {
            const std::uint16_t n = p.ReadU16BE();
            for (std::uint16_t i = 0; i < n; ++i) {
                p.Skip(2);
                const std::uint16_t kind = p.ReadU16BE();
                p.Skip(2);
                if (kind == 1 || kind == 2) h.CdefAlpha = true;
            }
        }
    }
}

// The SIZ marker right after SOC: the picture and tile grid, and each
// component's depth and sampling.
void ReadSiz(std::span<const std::uint8_t> cs, TJ2kHeader& h) {
    ByteReader r(cs);
    if (r.ReadU16BE() != 0xFF4F || r.ReadU16BE() != 0xFF51) Fail(VX_N("en-tête de flux de code absent"));
    const std::uint16_t length = r.ReadU16BE();
    r.Skip(2);  // Rsiz
    const std::uint32_t xsiz = r.ReadU32BE(), ysiz = r.ReadU32BE();
    const std::uint32_t xo = r.ReadU32BE(), yo = r.ReadU32BE();
    const std::uint32_t xt = r.ReadU32BE(), yt = r.ReadU32BE();
    const std::uint32_t xto = r.ReadU32BE(), yto = r.ReadU32BE();
    const std::uint16_t csiz = r.ReadU16BE();
    if (csiz == 0 || length != 38 + 3 * std::uint32_t(csiz)) Fail(VX_N("marqueur SIZ invalide"));
    if (csiz > kMaxJ2kComponents) Fail(TrFormat("trop de composantes (%s)", {std::to_string(csiz)}));
    if (xo >= xsiz || yo >= ysiz) Fail(VX_N("image de taille nulle"));
    if (xt == 0 || yt == 0 || xto > xo || yto > yo || std::uint64_t(xto) + xt <= xo || std::uint64_t(yto) + yt <= yo)
        Fail(VX_N("grille de tuiles invalide"));
    h.Width = xsiz - xo;
    h.Height = ysiz - yo;
    const std::uint64_t across = (std::uint64_t(xsiz) - xto + xt - 1) / xt;
    const std::uint64_t down = (std::uint64_t(ysiz) - yto + yt - 1) / yt;
    h.Tiles = across * down;
    // A codestream numbers its tiles with 16 bits; every tile of every
    // component costs the library its coding parameters before any data.
    if (h.Tiles > 65535 || h.Tiles * csiz > kMaxJ2kTileComponents)
        Fail(TrFormat("trop de tuiles (%s x %s composantes)", {std::to_string(h.Tiles), std::to_string(csiz)}));
    h.Components = csiz;
    std::size_t planes = 0;
    for (std::uint16_t c = 0; c < csiz; ++c) {
        const int precision = (r.ReadU8() & 0x7F) + 1;
        const std::uint8_t dx = r.ReadU8(), dy = r.ReadU8();
        if (precision > 16) Fail(TrFormat("profondeur de %s bits non prise en charge", {std::to_string(precision)}));
        if (dx == 0 || dy == 0) Fail(VX_N("sous-échantillonnage invalide"));
        h.MaxPrecision = std::max(h.MaxPrecision, precision);
        // The library decodes every component into 32-bit samples.
        const std::size_t w = (std::size_t(xsiz) + dx - 1) / dx - (std::size_t(xo) + dx - 1) / dx;
        const std::size_t ht = (std::size_t(ysiz) + dy - 1) / dy - (std::size_t(yo) + dy - 1) / dy;
        planes = CheckedAdd(planes, CheckedMul(CheckedMul(w, ht), 4));
    }
    CheckPictureBytes(planes);
}

// OpenJPEG reads the file through these, from the bytes in memory.
struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

OPJ_SIZE_T SourceRead(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* s = static_cast<Source*>(user);
    if (s->pos >= s->size) return OPJ_SIZE_T(-1);
    const std::size_t n = std::min<std::size_t>(count, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T SourceSkip(OPJ_OFF_T count, void* user) {
    auto* s = static_cast<Source*>(user);
    if (count < 0) {
        const std::size_t back = std::min<std::size_t>(std::size_t(-count), s->pos);
        s->pos -= back;
        return -OPJ_OFF_T(back);
    }
    const std::size_t n = std::min<std::size_t>(std::size_t(count), s->size - s->pos);
    s->pos += n;
    return OPJ_OFF_T(n);
}

OPJ_BOOL SourceSeek(OPJ_OFF_T pos, void* user) {
    auto* s = static_cast<Source*>(user);
    if (pos < 0 || std::uint64_t(pos) > s->size) return OPJ_FALSE;
    s->pos = std::size_t(pos);
    return OPJ_TRUE;
}

// The library's messages: errors kept for our own message, the rest
// dropped, so that nothing reaches the user's terminal.
void OnError(const char* msg, void* user) {
    auto* text = static_cast<std::string*>(user);
    if (text->empty() && msg) {
        *text = msg;
        while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    }
}
void OnOther(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// One use of the library over one file: every call goes through here, and a
// refusal becomes "Erreur JPEG 2000 : <what> (<the library's message>)".
class Session {
public:
    Session(std::span<const std::uint8_t> bytes, const TJ2kHeader& h) : source_{bytes.data(), bytes.size()} {
        codec_.reset(opj_create_decompress(h.Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
        stream_.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
        if (!codec_ || !stream_) throw EOutOfMemory();
        opj_set_error_handler(codec_.get(), OnError, &error_);
        opj_set_warning_handler(codec_.get(), OnOther, nullptr);
        opj_set_info_handler(codec_.get(), OnOther, nullptr);
        opj_stream_set_user_data(stream_.get(), &source_, nullptr);
        opj_stream_set_user_data_length(stream_.get(), source_.size);
        opj_stream_set_read_function(stream_.get(), SourceRead);
        opj_stream_set_skip_function(stream_.get(), SourceSkip);
        opj_stream_set_seek_function(stream_.get(), SourceSeek);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        Check(opj_setup_decoder(codec_.get(), &parameters), VX_N("réglage du décodeur refusé"));
        opj_image_t* image = nullptr;
        const OPJ_BOOL ok = opj_read_header(stream_.get(), codec_.get(), &image);
        image_.reset(image);
        Check(ok && image_, VX_N("en-tête illisible"));
        if (image_->numcomps == 0 || image_->x1 <= image_->x0 || image_->y1 <= image_->y0 ||
            image_->x1 - image_->x0 != h.Width || image_->y1 - image_->y0 != h.Height)
            Fail(VX_N("en-tête incohérent"));
    }

    opj_image_t& Image() { return *image_; }

    // The number of resolutions every component is coded with.
    int Resolutions() {
        opj_codestream_info_v2_t* info = opj_get_cstr_info(codec_.get());
        if (!info) return 1;
        int n = 33;
        if (info->m_default_tile_info.tccp_info)
            for (OPJ_UINT32 c = 0; c < info->nbcomps; ++c)
                n = std::min<int>(n, int(info->m_default_tile_info.tccp_info[c].numresolutions));
        opj_destroy_cstr_info(&info);
        return std::max(1, n == 33 ? 1 : n);
    }

    // Decodes the whole picture at 1 / 2^reduce of its size.
    void Decode(int reduce) {
        if (reduce > 0) Check(opj_set_decoded_resolution_factor(codec_.get(), OPJ_UINT32(reduce)), VX_N("réduction refusée"));
        Check(opj_decode(codec_.get(), stream_.get(), image_.get()), VX_N("données illisibles"));
        Check(opj_end_decompress(codec_.get(), stream_.get()), VX_N("fin de flux illisible"));
    }

private:
    void Check(OPJ_BOOL ok, const char* what) {
        if (ok) return;
        Fail(error_.empty() ? std::string(Tr(what)) : Tr(what) + std::string(" (") + error_ + ")");
    }

    Source source_;
    std::string error_;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec_;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream_;
    std::unique_ptr<opj_image_t, ImageDeleter> image_;
};

// A component's sample at (x, y) of the reduced picture's grid, as 0..255.
struct Plane {
    const OPJ_INT32* data = nullptr;
    std::size_t w = 0, h = 0;
    std::uint32_t dx = 1, dy = 1;
    std::int32_t offset = 0;
    std::int32_t max = 255;

    explicit Plane(const opj_image_comp_t& c)
        : data(c.data), w(c.w), h(c.h), dx(std::max<OPJ_UINT32>(1, c.dx)), dy(std::max<OPJ_UINT32>(1, c.dy)) {
        const int precision = std::clamp<int>(int(c.prec), 1, 16);
        offset = c.sgnd ? (1 << (precision - 1)) : 0;
        max = (1 << precision) - 1;
    }
    std::int32_t Raw(std::size_t x, std::size_t y) const {
        const std::size_t sx = std::min(x / dx, w - 1), sy = std::min(y / dy, h - 1);
        // A damaged codestream can decode to any 32-bit value.
        return std::int32_t(std::clamp<std::int64_t>(std::int64_t(data[sy * w + sx]) + offset, 0, max));
    }
    std::uint8_t Byte(std::int32_t v) const {
        if (max == 255) return std::uint8_t(v);
        return std::uint8_t((std::int64_t(v) * 255 + max / 2) / max);
    }
    std::uint8_t At(std::size_t x, std::size_t y) const { return Byte(Raw(x, y)); }
};

// YCbCr (ITU-R BT.601, full range) to RGB, for the JP2 sYCC colour space,
// whose components the library hands over as coded.
void YccToRgb(const Plane& y, const Plane& cb, const Plane& cr, std::size_t x, std::size_t row, std::uint8_t rgb[3]) {
    const std::int32_t half = (y.max + 1) / 2;
    const float Y = float(y.Raw(x, row));
    const float Cb = float(cb.Raw(x, row) - half), Cr = float(cr.Raw(x, row) - half);
    const std::int32_t r = std::clamp(std::int32_t(Y + int(1.402f * Cr)), 0, y.max);
    const std::int32_t g = std::clamp(std::int32_t(Y - int(0.344f * Cb + 0.714f * Cr)), 0, y.max);
    const std::int32_t b = std::clamp(std::int32_t(Y + int(1.772f * Cb)), 0, y.max);
    rgb[0] = y.Byte(r);
    rgb[1] = y.Byte(g);
    rgb[2] = y.Byte(b);
}

TBitmap ToBitmap(opj_image_t& image, int reduce) {
    const std::uint32_t n = image.numcomps;
    for (std::uint32_t c = 0; c < n; ++c)
        if (!image.comps[c].data || image.comps[c].w == 0 || image.comps[c].h == 0) Fail("composante absente");
    if (image.color_space == OPJ_CLRSPC_CMYK) Fail(VX_N("espace de couleurs CMJN non pris en charge"));
    // Which component is the opacity: the one the channel definitions name,
    // else the last of two or four.
    int alphaIndex = -1;
    for (std::uint32_t c = 0; c < n; ++c)
        if (image.comps[c].alpha) {
            alphaIndex = int(c);
            break;
        }
    if (alphaIndex < 0 && (n == 2 || n == 4)) alphaIndex = int(n) - 1;
    std::vector<int> colour;
    for (std::uint32_t c = 0; c < n && colour.size() < 3; ++c)
        if (int(c) != alphaIndex) colour.push_back(int(c));
    if (colour.size() == 2) colour.resize(1);  // grey and an extra channel
    const bool grey = colour.size() == 1;
    const bool ycc = !grey && (image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC);
    const bool alpha = alphaIndex >= 0;

    // The picture's size at the decoded resolution.
    const std::uint32_t scale = 1u << reduce;
    const std::size_t width = (std::size_t(image.x1 - image.x0) + scale - 1) / scale;
    const std::size_t height = (std::size_t(image.y1 - image.y0) + scale - 1) / scale;
    libreader::CheckPictureSize(kFormat, width, height, alpha);
    TBitmap out;
    libreader::PrepareBitmap(out, int(width), int(height), alpha);
    std::vector<Plane> planes;
    for (std::uint32_t c = 0; c < n; ++c) planes.emplace_back(image.comps[c]);
    // The common case, RGB of 8 unsigned bits at full resolution: straight
    // copies, row by row.
    const auto plain = [&](int c) {
        const Plane& p = planes[std::size_t(c)];
        return p.max == 255 && p.offset == 0 && p.dx == 1 && p.dy == 1 && p.w == width && p.h == height;
    };
    if (!grey && !ycc && !alpha && plain(colour[0]) && plain(colour[1]) && plain(colour[2])) {
        const OPJ_INT32* r = planes[std::size_t(colour[0])].data;
        const OPJ_INT32* g = planes[std::size_t(colour[1])].data;
        const OPJ_INT32* b = planes[std::size_t(colour[2])].data;
        const auto byte = [](OPJ_INT32 v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        for (std::size_t y = 0; y < height; ++y) {
            std::uint8_t* d = out.ScanLine(int(y));
            const std::size_t row = y * width;
            for (std::size_t x = 0; x < width; ++x, d += 3) {
                d[0] = byte(b[row + x]);
                d[1] = byte(g[row + x]);
                d[2] = byte(r[row + x]);
            }
        }
        return out;
    }
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* d = out.ScanLine(int(y));
        for (std::size_t x = 0; x < width; ++x, d += alpha ? 4 : 3) {
            std::uint8_t rgb[3];
            if (grey) {
                rgb[0] = rgb[1] = rgb[2] = planes[std::size_t(colour[0])].At(x, y);
            } else if (ycc) {
                YccToRgb(planes[std::size_t(colour[0])], planes[std::size_t(colour[1])],
                         planes[std::size_t(colour[2])], x, y, rgb);
            } else {
                for (int i = 0; i < 3; ++i) rgb[i] = planes[std::size_t(colour[std::size_t(i)])].At(x, y);
            }
            d[0] = rgb[2];
            d[1] = rgb[1];
            d[2] = rgb[0];
            if (alpha) d[3] = planes[std::size_t(alphaIndex)].At(x, y);
        }
    }
    return out;
}

// The whole decode, at the reduction asked for (clamped to what every
// component's resolutions allow).
TBitmap Decode(std::span<const std::uint8_t> bytes, const TJ2kHeader& h, int minWidth, int minHeight) {
    libreader::CheckPictureSize(kFormat, h.Width, h.Height, h.HasAlpha());
    try {
        Session session(bytes, h);
        int reduce = 0;
        if (minWidth > 0 && minHeight > 0) {
            const int most = session.Resolutions() - 1;
            while (reduce < most && (h.Width + (2u << reduce) - 1) >> (reduce + 1) >= std::uint32_t(minWidth) &&
                   (h.Height + (2u << reduce) - 1) >> (reduce + 1) >= std::uint32_t(minHeight))
                ++reduce;
        }
        if (reduce > 0) {
            // A tile may be coded with fewer resolutions than the main
            // header's default: the reduced decode then fails, the full one
            // may not.
            try {
                session.Decode(reduce);
                return ToBitmap(session.Image(), reduce);
            } catch (const EInvalidGraphic&) {
            }
            Session full(bytes, h);
            full.Decode(0);
            return ToBitmap(full.Image(), 0);
        }
        session.Decode(0);
        return ToBitmap(session.Image(), 0);
    } catch (const Exception&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    } catch (const std::exception& e) {
        Fail(TrFormat("échec du décodage (%s)", {e.what()}));
    }
}

std::vector<std::uint8_t> Limited(std::span<const std::uint8_t> block) {
    if (block.size() > kMaxMetadataBox) return {};
    return {block.begin(), block.end()};
}

TPictureMetadata MetadataOf(const TJ2kHeader& h) {
    TPictureMetadata m;
    m.Icc = Limited(h.Icc);
    const auto tiff = FindTiffHeader(h.Exif);
    m.Exif = Limited(tiff);
    m.Xmp = Limited(h.Xmp);
    m.Orientation = ExifOrientation(m.Exif);
    return m;
}

}  // namespace

bool TJ2kHeader::HasAlpha() const {
    if (CdefAlpha) return true;
    const int channels = PaletteColumns > 0 ? PaletteColumns + Components - 1 : Components;
    return channels == 2 || channels == 4;
}

TJ2kHeader ReadJ2kHeader(std::span<const std::uint8_t> bytes) {
    TJ2kHeader h;
    try {
        if (bytes.size() >= 12 && std::memcmp(bytes.data(), kJp2Signature, 12) == 0) {
            h.Jp2 = true;
            ByteReader r(bytes);
            bool header = false;
            while (!r.AtEnd()) {
                const Box b = NextBox(r);
                const auto payload = bytes.subspan(b.payload, b.length);
                if (b.type == Type("jp2h")) {
                    ReadJp2Header(payload, h);
                    header = true;
                } else if (b.type == Type("uuid") && b.length >= 16) {
                    if (std::memcmp(payload.data(), kExifUuid, 16) == 0 && h.Exif.empty())
                        h.Exif = Limited(payload.subspan(16));
                    else if (std::memcmp(payload.data(), kXmpUuid, 16) == 0 && h.Xmp.empty())
                        h.Xmp = Limited(payload.subspan(16));
                } else if (b.type == Type("jp2c")) {
                    if (!header) Fail(VX_N("boîte d'en-tête JP2 absente"));
                    h.CodestreamOffset = b.payload;
                    h.CodestreamLength = b.length;
                    break;
                }
            }
            if (h.CodestreamLength == 0) Fail(VX_N("flux de code absent"));
        } else if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0x4F && bytes[2] == 0xFF && bytes[3] == 0x51) {
            h.CodestreamLength = bytes.size();
        } else {
            Fail("signature absente");
        }
        ReadSiz(bytes.subspan(h.CodestreamOffset, h.CodestreamLength), h);
    } catch (const EReadError&) {
        Fail(VX_N("en-tête tronqué"));
    }
    return h;
}

void TJpeg2000Image::LoadFromStream(TStream& stream) {
    const std::vector<std::uint8_t> bytes = libreader::ReadInput(stream, kFormat);
    const TJ2kHeader h = ReadJ2kHeader(bytes);
    TBitmap decoded = Decode(bytes, h, 0, 0);
    static_cast<TBitmap&>(*this) = std::move(decoded);
    Metadata = MetadataOf(h);
    Changed();
}

bool TJpeg2000Image::ReadInfo(TStream& stream, TPictureInfo& info) {
    const std::vector<std::uint8_t> bytes = libreader::ReadInput(stream, kFormat);
    const TJ2kHeader h = ReadJ2kHeader(bytes);
    libreader::CheckPictureSize(kFormat, h.Width, h.Height, h.HasAlpha());
    try {
        Session session(bytes, h);
    } catch (const Exception&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    libreader::FillInfo(info, int(h.Width), int(h.Height), h.HasAlpha(), false);
    info.Metadata = MetadataOf(h);
    return true;
}

void TJpeg2000Image::Assign(const TGraphic* source) {
    TBitmap::Assign(source);
    if (source && source != this) Metadata = source->Metadata;
}

TBitmap TJpeg2000Image::DecodeReduced(std::span<const std::uint8_t> bytes, int minWidth, int minHeight) {
    const TJ2kHeader h = ReadJ2kHeader(bytes);
    return Decode(bytes, h, std::max(1, minWidth), std::max(1, minHeight));
}

void RegisterJpeg2000ReaderFormats() {
    for (const char* ext : {"jp2", "j2k", "j2c", "jpf", "jpx"})
        RegisterPictureFormat(ext, "Images JPEG 2000", TJpeg2000Image::StaticClass());
}

}  // namespace vx
