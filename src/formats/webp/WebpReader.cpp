#include "formats/webp/WebpReader.h"

#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#include "formats/FormatModules.h"
#include "formats/LibraryReader.h"
#include "platform/Exif.h"
#include "platform/Orientation.h"
#include "platform/PictureFormats.h"
#include "platform/Translation.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TWebPImage, &TBitmap::StaticClass())

namespace {

const char* const kFormat = "WebP";

// libwebp reports a status code; its name is the library's own word for it,
// given after our sentence. A failed allocation is the program's
// out-of-memory error.
[[noreturn]] void Refuse(VP8StatusCode status);

const char* StatusText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK: return "OK";
        case VP8_STATUS_OUT_OF_MEMORY: return "OUT_OF_MEMORY";
        case VP8_STATUS_INVALID_PARAM: return "INVALID_PARAM";
        case VP8_STATUS_BITSTREAM_ERROR: return "BITSTREAM_ERROR";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "UNSUPPORTED_FEATURE";
        case VP8_STATUS_SUSPENDED: return "SUSPENDED";
        case VP8_STATUS_USER_ABORT: return "USER_ABORT";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "NOT_ENOUGH_DATA";
    }
    return "UNKNOWN";
}

const char* StatusSentence(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_BITSTREAM_ERROR: return VX_N("données invalides");
        case VP8_STATUS_UNSUPPORTED_FEATURE: return VX_N("fonction non prise en charge");
        case VP8_STATUS_NOT_ENOUGH_DATA: return VX_N("fichier tronqué");
        case VP8_STATUS_INVALID_PARAM: return VX_N("appel refusé par la bibliothèque");
        default: return VX_N("erreur de la bibliothèque");
    }
}

void Refuse(VP8StatusCode status) {
    if (status == VP8_STATUS_OUT_OF_MEMORY) throw EOutOfMemory();
    libreader::Fail(kFormat, StatusSentence(status), StatusText(status));
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// What the header tells: the canvas size, alpha, animation, metadata.
struct WebpHeader {
    WebPBitstreamFeatures features{};
    TPictureMetadata metadata;
};

std::vector<std::uint8_t> Chunk(WebPDemuxer* demux, const char* fourcc) {
    WebPChunkIterator it;
    std::vector<std::uint8_t> out;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
    return out;
}

WebpHeader ReadHeader(const std::vector<std::uint8_t>& bytes) {
    WebpHeader h;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &h.features);
    if (status != VP8_STATUS_OK) Refuse(status);
    // An animation is drawn on canvases of 4 bytes a pixel.
    libreader::CheckPictureSize(kFormat, std::uint64_t(h.features.width), std::uint64_t(h.features.height),
                                h.features.has_alpha != 0 || h.features.has_animation != 0);
    // The extended format's chunks (RIFF container, VP8X): a simple file
    // has none, and a damaged container only loses its metadata here.
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (demux) {
        const auto exif = Chunk(demux.get(), "EXIF");
        // Some writers keep the "Exif\0\0" of a JPEG segment before the TIFF header.
        const auto tiff = FindTiffHeader(exif);
        h.metadata.Exif.assign(tiff.begin(), tiff.end());
        h.metadata.Xmp = Chunk(demux.get(), "XMP ");
        h.metadata.Icc = Chunk(demux.get(), "ICCP");
        h.metadata.Orientation = ExifOrientation(h.metadata.Exif);
    }
    return h;
}

void DecodeStill(const std::vector<std::uint8_t>& bytes, const WebpHeader& h, TBitmap& out) {
    const bool alpha = h.features.has_alpha != 0;
    libreader::PrepareBitmap(out, h.features.width, h.features.height, alpha);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) Refuse(VP8_STATUS_INVALID_PARAM);
    config.options.use_threads = 0;
    // The bitmap's rows run bottom-up: the decoder writes them flipped,
    // straight into its memory.
    config.options.flip = 1;
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.Bits();
    config.output.u.RGBA.stride = int(out.RowBytes());
    config.output.u.RGBA.size = out.BitsSize();
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) Refuse(status);
}

// The first frame as the animation shows it: drawn at its offset on the
// canvas, which starts transparent.
void DecodeFirstFrame(const std::vector<std::uint8_t>& bytes, const WebpHeader& h, TBitmap& out) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) Refuse(VP8_STATUS_INVALID_PARAM);
    options.color_mode = MODE_BGRA;
    options.use_threads = 1;
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDeleter> anim(WebPAnimDecoderNew(&data, &options));
    if (!anim) Refuse(VP8_STATUS_BITSTREAM_ERROR);
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(anim.get(), &info) || int(info.canvas_width) != h.features.width ||
        int(info.canvas_height) != h.features.height)
        Refuse(VP8_STATUS_BITSTREAM_ERROR);
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp))
        Refuse(VP8_STATUS_BITSTREAM_ERROR);
    libreader::PrepareBitmap(out, h.features.width, h.features.height, true);
    const std::size_t rowBytes = std::size_t(h.features.width) * 4;
    for (int y = 0; y < h.features.height; ++y) std::memcpy(out.ScanLine(y), canvas + std::size_t(y) * rowBytes, rowBytes);
}

}  // namespace

void TWebPImage::LoadFromStream(TStream& stream) {
    const std::vector<std::uint8_t> bytes = libreader::ReadInput(stream, kFormat);
    TBitmap decoded;
    WebpHeader h = libreader::Guard(kFormat, [&] {
        WebpHeader header = ReadHeader(bytes);
        if (header.features.has_animation) DecodeFirstFrame(bytes, header, decoded);
        else DecodeStill(bytes, header, decoded);
        return header;
    });
    if (AutoOrient()) ApplyOrientation(decoded, h.metadata.Orientation);
    h.metadata.OrientationApplied = AutoOrient();
    static_cast<TBitmap&>(*this) = std::move(decoded);
    Metadata = std::move(h.metadata);
    Changed();
}

void TWebPImage::Assign(const TGraphic* source) {
    TBitmap::Assign(source);
    if (source && source != this) Metadata = source->Metadata;
}

bool TWebPImage::ReadInfo(TStream& stream, TPictureInfo& info) {
    const std::vector<std::uint8_t> bytes = libreader::ReadInput(stream, kFormat);
    WebpHeader h = libreader::Guard(kFormat, [&] { return ReadHeader(bytes); });
    const int o = h.metadata.Orientation;
    libreader::FillInfo(info, h.features.width, h.features.height, h.features.has_alpha || h.features.has_animation,
                        AutoOrient() && o >= 5 && o <= 8);
    info.Metadata = std::move(h.metadata);
    return true;
}

void RegisterWebpReaderFormats() { RegisterPictureFormat("webp", VX_N("Images WebP"), TWebPImage::StaticClass()); }

}  // namespace vx
