#include "formats/heif/HeifReader.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include <libheif/heif.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include "formats/CodecLibraries.h"
#include "formats/FormatModules.h"
#include "formats/LibraryReader.h"
#include "formats/heif/HeifBoxes.h"
#include "platform/Exif.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"
#include "platform/Translation.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(THEIFImage, &TBitmap::StaticClass())

namespace {

const char* const kFormat = "HEIF";

// libheif's own bound on a side, tighter than its default: a side beyond it
// is refused while the file is parsed, before any allocation for pixels
// (the picture limit then bounds the area).
constexpr int kMaxSide = 32768;
// Metadata items larger than this are left out (an EXIF block holds at most
// 64 KB in a JPEG; XMP packets are a few KB).
constexpr std::size_t kMaxMetadataBytes = std::size_t(16) << 20;

struct ContextDeleter {
    void operator()(heif_context* c) const { HeifLibrary().heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { HeifLibrary().heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { HeifLibrary().heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const { HeifLibrary().heif_decoding_options_free(o); }
};

// libheif's error codes in our words; its own message follows in parentheses.
const char* ErrorText(heif_error_code code) {
    switch (code) {
        case heif_error_Input_does_not_exist: return VX_N("fichier absent");
        case heif_error_Invalid_input: return VX_N("fichier invalide");
        case heif_error_Unsupported_filetype: return VX_N("type de fichier non pris en charge");
        case heif_error_Unsupported_feature: return VX_N("fonction non prise en charge");
        case heif_error_Usage_error: return VX_N("appel refusé par la bibliothèque");
        case heif_error_Decoder_plugin_error: return VX_N("erreur du décodeur");
        case heif_error_Color_profile_does_not_exist: return VX_N("profil de couleur absent");
        default: return VX_N("erreur de la bibliothèque");
    }
}

// A failed allocation inside libheif or its decoders is the program's
// out-of-memory error, whatever libheif calls it; every other error is the
// reader's.
void Check(const heif_error& e) {
    if (e.code == heif_error_Ok) return;
    // libheif files a refusal by the side limit we set under the same
    // code as a failed allocation: that one is the file's fault.
    if (e.subcode == heif_suberror_Security_limit_exceeded)
        libreader::Fail(kFormat, VX_N("image plus grande que la limite"), e.message ? e.message : "");
    if (e.code == heif_error_Memory_allocation_error) throw EOutOfMemory();
    libreader::Fail(kFormat, ErrorText(e.code), e.message ? e.message : "");
}

// The parsed file and its primary image.
struct HeifFile {
    std::unique_ptr<heif_context, ContextDeleter> context;
    std::unique_ptr<heif_image_handle, HandleDeleter> handle;
    int width = 0;  // after the transformations
    int height = 0;
    bool alpha = false;
    bool premultiplied = false;
    int bits = 8;
};

// libheif loads its decoder plugins when it is initialised and unloads
// them when the last user deinitialises it; without one lasting
// initialisation every file would load and unload them again.
void InitialiseLibrary() {
    const THeifLibrary& heif = HeifLibrary();
    static const bool initialised = [&heif] {
        heif.heif_init(nullptr);
        return true;
    }();
    (void)initialised;
}

HeifFile Open(const std::vector<std::uint8_t>& bytes) {
    const THeifLibrary& heif = HeifLibrary();
    InitialiseLibrary();
    HeifFile f;
    f.context.reset(heif.heif_context_alloc());
    if (!f.context) throw EOutOfMemory();
    heif.heif_context_set_maximum_image_size_limit(f.context.get(), kMaxSide);
    // Tiles are decoded on this thread: an exception raised while a tile is
    // decoded (a failed allocation) then comes back through the call, where
    // Guard turns it into our error, instead of ending the process from a
    // thread of the library's own.
    heif.heif_context_set_max_decoding_threads(f.context.get(), 0);
    Check(heif.heif_context_read_from_memory_without_copy(f.context.get(), bytes.data(), bytes.size(), nullptr));
    heif_image_handle* handle = nullptr;
    Check(heif.heif_context_get_primary_image_handle(f.context.get(), &handle));
    f.handle.reset(handle);
    f.width = heif.heif_image_handle_get_width(handle);
    f.height = heif.heif_image_handle_get_height(handle);
    f.alpha = heif.heif_image_handle_has_alpha_channel(handle) != 0;
    f.premultiplied = f.alpha && heif.heif_image_handle_is_premultiplied_alpha(handle) != 0;
    f.bits = heif.heif_image_handle_get_luma_bits_per_pixel(handle);
    if (f.width <= 0 || f.height <= 0) libreader::Fail(kFormat, VX_N("image de taille nulle"));
    libreader::CheckPictureSize(kFormat, std::uint64_t(f.width), std::uint64_t(f.height), f.alpha);
    // A grid or an overlay is decoded into a picture of the size its own
    // data declares, allocated before its tiles are looked at, and its tiles
    // may be grids and overlays in turn: every item the decode reaches is
    // measured against its place and the picture limit before anything is
    // decoded, whatever the library and its decoders would check.
    THeifItemLimits limits;
    limits.PictureBytes = MaxPictureBytes();
    const THeifItemCheck items = CheckHeifItems(bytes, limits);
    if (items.OverLimit) throw EOutOfMemory();
    if (!items.Problem.empty()) libreader::Fail(kFormat, items.Problem);
    // Deeper samples come out of the library as 16 bits each: that plane
    // is held to the picture limit too.
    if (f.bits > 8)
        CheckPictureBytes(CheckedMul(CheckedMul(std::size_t(f.width), std::size_t(f.height)), f.alpha ? 8 : 6));
    return f;
}

std::vector<std::uint8_t> MetadataItem(heif_image_handle* handle, heif_item_id id) {
    const THeifLibrary& heif = HeifLibrary();
    const std::size_t size = heif.heif_image_handle_get_metadata_size(handle, id);
    if (size == 0 || size > kMaxMetadataBytes) return {};
    std::vector<std::uint8_t> out(size);
    if (heif.heif_image_handle_get_metadata(handle, id, out.data()).code != heif_error_Ok) return {};
    return out;
}

TPictureMetadata ReadMetadata(heif_image_handle* handle) {
    const THeifLibrary& heif = HeifLibrary();
    TPictureMetadata m;
    const int count = heif.heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    if (count > 0) {
        std::vector<heif_item_id> ids(std::size_t(std::min(count, 64)));
        const int n = heif.heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), int(ids.size()));
        for (int i = 0; i < n; ++i) {
            const std::string type = heif.heif_image_handle_get_metadata_type(handle, ids[std::size_t(i)]);
            const char* content = heif.heif_image_handle_get_metadata_content_type(handle, ids[std::size_t(i)]);
            if (type == "Exif" && m.Exif.empty()) {
                // The item starts with the offset of its TIFF header.
                const auto item = MetadataItem(handle, ids[std::size_t(i)]);
                const auto tiff = FindTiffHeader(item);
                m.Exif.assign(tiff.begin(), tiff.end());
            } else if (type == "mime" && content && std::string(content) == "application/rdf+xml" && m.Xmp.empty()) {
                m.Xmp = MetadataItem(handle, ids[std::size_t(i)]);
            }
        }
    }
    const heif_color_profile_type profile = heif.heif_image_handle_get_color_profile_type(handle);
    if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
        const std::size_t size = heif.heif_image_handle_get_raw_color_profile_size(handle);
        if (size > 0 && size <= kMaxMetadataBytes) {
            m.Icc.resize(size);
            if (heif.heif_image_handle_get_raw_color_profile(handle, m.Icc.data()).code != heif_error_Ok) m.Icc.clear();
        }
    }
    // The orientation is the file's transformations, which the decode has
    // applied; the EXIF copy of it only records what the camera saw.
    m.Orientation = ExifOrientation(m.Exif);
    m.OrientationApplied = true;
    return m;
}

// libde265, libheif's HEVC decoder, starts a worker thread for every coded
// image it decodes (each tile of a grid) and, when that thread cannot start,
// waits for it for ever: libheif 1.15 does not look at the error. Under a
// memory limit (ulimit -v, or jobs beside each other) a decode would then
// hang instead of failing. Before decoding, the reader makes sure the
// process can still map the decode's planes and start a thread with them
// in place; when it cannot, the picture fails with the program's
// out-of-memory error (the batch then goes on as one job). Planes: the
// coded samples and the RGB conversion, 6 bytes a pixel (12 for deeper
// samples), and 16 MB for a tile's decoder.
void CheckDecodeHeadroom(const HeifFile& f) {
    const std::size_t perPixel = f.bits > 8 ? 12 : 6;
    const std::size_t bytes =
        CheckedAdd(CheckedMul(CheckedMul(std::size_t(f.width), std::size_t(f.height)), perPixel), std::size_t(16) << 20);
    void* reserve = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserve == MAP_FAILED) throw EOutOfMemory();
    pthread_t probe;
    const int rc = ::pthread_create(&probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
    if (rc == 0) ::pthread_join(probe, nullptr);
    ::munmap(reserve, bytes);
    if (rc != 0) throw EOutOfMemory();
}

// n-bit sample to 8 bits, rounded: v * 255 / (2^n - 1).
inline std::uint8_t Reduce(unsigned v, unsigned maxValue) {
    return std::uint8_t((std::min(v, maxValue) * 255u + maxValue / 2) / maxValue);
}

void Decode(const HeifFile& f, TBitmap& out) {
    const THeifLibrary& heif = HeifLibrary();
    const bool deep = f.bits > 8;
    const heif_chroma chroma = deep ? (f.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (f.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif.heif_decoding_options_alloc());
    if (!options) throw EOutOfMemory();
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 0;
    heif_image* decoded = nullptr;
    // Under an address-space limit, another job's decode may take the room
    // between the check and libde265's thread: the decodes of a process
    // with such a limit then go one at a time. Without one, a thread does
    // not fail to start for want of room, and decodes run side by side.
    static std::mutex limitedDecodes;
    std::unique_lock<std::mutex> oneAtATime(limitedDecodes, std::defer_lock);
    if (rlimit as{}; ::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) oneAtATime.lock();
    CheckDecodeHeadroom(f);
    Check(heif.heif_decode_image(f.handle.get(), &decoded, heif_colorspace_RGB, chroma, options.get()));
    if (oneAtATime.owns_lock()) oneAtATime.unlock();
    std::unique_ptr<heif_image, ImageDeleter> image(decoded);
    const int w = heif.heif_image_get_width(decoded, heif_channel_interleaved);
    const int h = heif.heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif.heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    if (!plane || w <= 0 || h <= 0 || stride <= 0) libreader::Fail(kFormat, VX_N("image décodée vide"));
    // libheif gives a coded image the size its coded stream declares,
    // whatever the file's size box says (which is what the header reports
    // and what was measured before decoding): a picture of another size is
    // refused rather than shown in a size the file did not declare.
    if (w != f.width || h != f.height)
        libreader::Fail(kFormat, TrFormat("l'image décodée (%s x %s) n'a pas la taille déclarée (%s x %s)",
                                          {std::to_string(w), std::to_string(h), std::to_string(f.width),
                                           std::to_string(f.height)}));
    libreader::CheckPictureSize(kFormat, std::uint64_t(w), std::uint64_t(h), f.alpha);
    libreader::PrepareBitmap(out, w, h, f.alpha, f.premultiplied);
    const std::size_t channels = f.alpha ? 4 : 3;
    const std::size_t outBytes = f.alpha ? 4 : 3;
    if (!deep) {
        // RGB(A) to the bitmap's BGR(A), one loop per layout.
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* s = plane + std::size_t(y) * std::size_t(stride);
            std::uint8_t* d = out.ScanLine(y);
            if (f.alpha) {
                for (int x = 0; x < w; ++x, s += 4, d += 4) {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                    d[3] = s[3];
                }
            } else {
                for (int x = 0; x < w; ++x, s += 3, d += 3) {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                }
            }
        }
        return;
    }
    const int range = heif.heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
    if (range <= 8 || range > 16) libreader::Fail(kFormat, VX_N("profondeur d'échantillon inattendue"));
    const unsigned maxValue = (1u << unsigned(range)) - 1u;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = plane + std::size_t(y) * std::size_t(stride);
        std::uint8_t* d = out.ScanLine(y);
        for (int x = 0; x < w; ++x, s += 2 * channels, d += outBytes) {
            auto sample = [&](std::size_t c) { return unsigned(s[2 * c]) | (unsigned(s[2 * c + 1]) << 8); };
            d[0] = Reduce(sample(2), maxValue);
            d[1] = Reduce(sample(1), maxValue);
            d[2] = Reduce(sample(0), maxValue);
            if (f.alpha) d[3] = Reduce(sample(3), maxValue);
        }
    }
}

}  // namespace

void THEIFImage::LoadFromStream(TStream& stream) {
    const std::vector<std::uint8_t> bytes = libreader::ReadInput(stream, kFormat);
    TBitmap decoded;
    TPictureMetadata metadata = libreader::Guard(kFormat, [&] {
        const HeifFile f = Open(bytes);
        TPictureMetadata m = ReadMetadata(f.handle.get());
        Decode(f, decoded);
        return m;
    });
    static_cast<TBitmap&>(*this) = std::move(decoded);
    Metadata = std::move(metadata);
    Changed();
}

void THEIFImage::Assign(const TGraphic* source) {
    TBitmap::Assign(source);
    if (source && source != this) Metadata = source->Metadata;
}

bool THEIFImage::ReadInfo(TStream& stream, TPictureInfo& info) {
    const std::vector<std::uint8_t> bytes = libreader::ReadInput(stream, kFormat);
    libreader::Guard(kFormat, [&] {
        const HeifFile f = Open(bytes);
        libreader::FillInfo(info, f.width, f.height, f.alpha, false);
        info.Metadata = ReadMetadata(f.handle.get());
    });
    return true;
}

void RegisterHeifReaderFormats() {
    RegisterPictureFormat("heic", VX_N("Images HEIF"), THEIFImage::StaticClass());
    RegisterPictureFormat("heif", VX_N("Images HEIF"), THEIFImage::StaticClass());
    RegisterPictureFormat("hif", VX_N("Images HEIF"), THEIFImage::StaticClass());
    RegisterPictureFormat("avif", VX_N("Images AVIF"), THEIFImage::StaticClass());
}

}  // namespace vx
