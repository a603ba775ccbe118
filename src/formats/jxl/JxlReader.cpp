#include "formats/jxl/JxlReader.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>

#include "formats/CodecLibraries.h"
#include "formats/FormatModules.h"
#include "formats/LibraryReader.h"
#include "platform/Exif.h"
#include "platform/Orientation.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"
#include "platform/Translation.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TJXLImage, &TBitmap::StaticClass())

namespace {

const char* const kFormat = "JPEG XL";

// libjxl's memory goes through a manager that keeps a budget: until the
// header is read, enough for headers, ICC profiles and boxes; then, in
// addition, a bound proportional to the picture (the decoder keeps a few
// planes of it: about 17 bytes a pixel for a 12-megapixel photo, 19 for a
// lossless picture with alpha). An allocation past the budget fails, and
// the decoder reports an error instead of growing.
constexpr std::size_t kHeaderBudget = std::size_t(64) << 20;
constexpr std::size_t kBytesPerPixelBudget = 40;
// Bound on the Exif and XMP boxes kept.
constexpr std::size_t kMaxBoxBytes = std::size_t(16) << 20;

struct Budget {
    std::atomic<std::size_t> used{0};
    std::atomic<std::size_t> limit{kHeaderBudget};
    // An allocation was refused (past the budget, or by the system): the
    // decoder's error that follows is a memory failure.
    std::atomic<bool> refused{false};
};

// Each block carries its size in front so that the free can return it.
constexpr std::size_t kHeader = 16;

void* Alloc(void* opaque, std::size_t size) {
    auto* b = static_cast<Budget*>(opaque);
    if (size > std::numeric_limits<std::size_t>::max() - kHeader) {
        b->refused = true;
        return nullptr;
    }
    const std::size_t before = b->used.fetch_add(size);
    if (before + size > b->limit.load()) {
        b->used.fetch_sub(size);
        b->refused = true;
        return nullptr;
    }
    auto* p = static_cast<std::uint8_t*>(std::malloc(size + kHeader));
    if (!p) {
        b->used.fetch_sub(size);
        b->refused = true;
        return nullptr;
    }
    std::memcpy(p, &size, sizeof size);
    return p + kHeader;
}

void Free(void* opaque, void* address) {
    if (!address) return;
    auto* p = static_cast<std::uint8_t*>(address) - kHeader;
    std::size_t size;
    std::memcpy(&size, p, sizeof size);
    static_cast<Budget*>(opaque)->used.fetch_sub(size);
    std::free(p);
}

struct DecoderDeleter {
    void operator()(JxlDecoder* d) const { JxlLibrary().JxlDecoderDestroy(d); }
};
struct RunnerDeleter {
    void operator()(void* r) const { JxlLibrary().JxlResizableParallelRunnerDestroy(r); }
};

// The pixels arrive as runs of RGB(A) bytes, from the decoder's threads;
// each run lands in its own part of the bitmap.
struct OutputTarget {
    TBitmap* bitmap = nullptr;
    bool alpha = false;
};

void OnPixels(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* pixels) {
    const auto* t = static_cast<OutputTarget*>(opaque);
    if (y >= std::size_t(t->bitmap->Height()) || x > std::size_t(t->bitmap->Width()) ||
        count > std::size_t(t->bitmap->Width()) - x)
        return;
    const auto* s = static_cast<const std::uint8_t*>(pixels);
    std::uint8_t* d = t->bitmap->ScanLine(int(y));
    if (t->alpha) {
        d += 4 * x;
        for (std::size_t i = 0; i < count; ++i, s += 4, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
    } else {
        d += 3 * x;
        for (std::size_t i = 0; i < count; ++i, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
}

// libjxl 0.7 allocates its image planes itself (not through the memory
// manager) and aborts the process when such an allocation fails
// ("./lib/jxl/image.cc:94: JXL_CHECK: bytes_.get()"), so under an
// address-space limit, or with jobs beside each other, a decode that runs
// out of memory would end the whole program. Before the pixels are decoded
// the reader makes sure the process can still map what the decode needs:
// its planes (kRoomPerPixel bytes a pixel, and kRoomPerExtraPixel more for
// alpha and each other extra channel), kRoomFixed for the rest, and for
// each of libjxl's threads a stack and a heap of its own (the C library
// gives a new thread a heap reserving 64 MB of address space). Measured
// peaks of one-thread decodes of 2048 x 2048 pictures: 18 bytes a pixel
// lossy, 36 lossless with alpha, 58 lossy with alpha.
// The room taken stays counted while the decode runs, so that decodes
// beside each other do not each count on the same free space. When the
// room for the suggested threads is not there, fewer threads are tried
// (the pixels are the same), down to one; without room for one the picture
// fails with the program's out-of-memory error, and the batch goes on as
// one job.
constexpr std::size_t kRoomPerPixel = 32;
constexpr std::size_t kRoomPerExtraPixel = 48;
constexpr std::size_t kRoomFixed = std::size_t(32) << 20;
constexpr std::size_t kRoomPerThread = std::size_t(72) << 20;

class TDecodeRoom {
public:
    TDecodeRoom() = default;
    TDecodeRoom(const TDecodeRoom&) = delete;
    TDecodeRoom& operator=(const TDecodeRoom&) = delete;
    ~TDecodeRoom() {
        if (held_) {
            const std::lock_guard<std::mutex> lock(Mutex());
            Taken() -= held_;
        }
    }

    // Takes the room for a decode of pixels with extra channels, with up
    // to threads threads (at least one); returns the number of threads it
    // has room for.
    std::size_t Take(std::size_t pixels, std::size_t extraChannels, std::size_t threads) {
        const std::size_t perPixel = CheckedAdd(kRoomPerPixel, CheckedMul(extraChannels, kRoomPerExtraPixel));
        const std::size_t planes = CheckedAdd(CheckedMul(pixels, perPixel), kRoomFixed);
        const std::lock_guard<std::mutex> lock(Mutex());
        for (threads = std::max<std::size_t>(threads, 1);; threads /= 2) {
            const std::size_t need = CheckedAdd(planes, CheckedMul(threads, kRoomPerThread));
            if (Mappable(CheckedAdd(need, Taken()))) {
                held_ = need;
                Taken() += need;
                return threads;
            }
            if (threads == 1) throw EOutOfMemory();
        }
    }

private:
    static bool Mappable(std::size_t bytes) {
        void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return false;
        ::munmap(p, bytes);
        return true;
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::size_t& Taken() {
        static std::size_t taken = 0;
        return taken;
    }
    std::size_t held_ = 0;
};

struct JxlRun {
    Budget budget;
    TDecodeRoom room;
    JxlMemoryManager manager{};
    std::unique_ptr<JxlDecoder, DecoderDeleter> decoder;
    std::unique_ptr<void, RunnerDeleter> runner;
    JxlBasicInfo info{};
    TPictureMetadata metadata;
    OutputTarget target;
    // The box being read into (Exif or XMP), and where it goes.
    std::vector<std::uint8_t> box;
    std::vector<std::uint8_t>* boxDest = nullptr;
};

[[noreturn]] void Refuse(const char* step) { libreader::Fail(kFormat, step); }

// Ends the box being read: keeps what it holds.
void FinishBox(JxlRun& r) {
    const TJxlLibrary& jxl = JxlLibrary();
    if (!r.boxDest) return;
    const std::size_t unused = jxl.JxlDecoderReleaseBoxBuffer(r.decoder.get());
    r.box.resize(r.box.size() - std::min(unused, r.box.size()));
    *r.boxDest = std::move(r.box);
    r.box.clear();
    r.boxDest = nullptr;
}

// Runs the decoder over bytes. With headerOnly it stops once the size,
// the colour profile and the boxes before the first frame are known;
// otherwise it stops after the first frame's pixels are in out.
void Run(JxlRun& r, const std::vector<std::uint8_t>& bytes, bool headerOnly, TBitmap* out) {
    const TJxlLibrary& jxl = JxlLibrary();
    if (jxl.JxlSignatureCheck(bytes.data(), bytes.size()) == JXL_SIG_INVALID) Refuse("signature absente");
    r.manager.opaque = &r.budget;
    r.manager.alloc = Alloc;
    r.manager.free = Free;
    r.decoder.reset(jxl.JxlDecoderCreate(&r.manager));
    if (!r.decoder) throw EOutOfMemory();
    JxlDecoder* dec = r.decoder.get();
    // The header step runs to the first frame's header: the metadata boxes
    // a lossless JPEG transcoding writes sit between the codestream's
    // header and its first frame.
    int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_BOX;
    events |= headerOnly ? JXL_DEC_FRAME : JXL_DEC_FULL_IMAGE;
    if (jxl.JxlDecoderSubscribeEvents(dec, events) != JXL_DEC_SUCCESS) Refuse(VX_N("configuration du décodeur"));
    jxl.JxlDecoderSetKeepOrientation(dec, AutoOrient() ? JXL_FALSE : JXL_TRUE);
    jxl.JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE);
    jxl.JxlDecoderSetDecompressBoxes(dec, JXL_TRUE);
    if (!headerOnly) {
        // Threads are started once the size is known, as many as it is worth.
        r.runner.reset(jxl.JxlResizableParallelRunnerCreate(nullptr));
        if (r.runner) jxl.JxlDecoderSetParallelRunner(dec, jxl.JxlResizableParallelRunner, r.runner.get());
    }
    if (jxl.JxlDecoderSetInput(dec, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) Refuse(VX_N("entrée refusée"));
    jxl.JxlDecoderCloseInput(dec);
    for (;;) {
        const JxlDecoderStatus status = jxl.JxlDecoderProcessInput(dec);
        if (status != JXL_DEC_BOX_NEED_MORE_OUTPUT) FinishBox(r);
        switch (status) {
            case JXL_DEC_ERROR:
                // The decoder fails where its memory manager refused it
                // memory: that is the program's out-of-memory error, so
                // that the batch's fall-back to one job runs.
                if (r.budget.refused) throw EOutOfMemory();
                Refuse(VX_N("données invalides"));
            case JXL_DEC_NEED_MORE_INPUT: Refuse(VX_N("fichier tronqué"));
            case JXL_DEC_SUCCESS:
                if (headerOnly && r.info.xsize) return;
                Refuse(VX_N("aucune image"));
            case JXL_DEC_BASIC_INFO: {
                if (jxl.JxlDecoderGetBasicInfo(dec, &r.info) != JXL_DEC_SUCCESS) Refuse(VX_N("en-tête illisible"));
                const bool alpha = r.info.alpha_bits > 0;
                libreader::CheckPictureSize(kFormat, r.info.xsize, r.info.ysize, alpha);
                // When the library turns the picture it reports the turned
                // size and the identity orientation.
                r.metadata.Orientation = int(r.info.orientation);
                const std::size_t pixels = CheckedMul(r.info.xsize, r.info.ysize);
                if (!headerOnly) {
                    // Without a runner the decode runs on this thread alone.
                    const std::size_t suggested =
                        r.runner ? jxl.JxlResizableParallelRunnerSuggestThreads(r.info.xsize, r.info.ysize) : 1;
                    const std::size_t threads = r.room.Take(pixels, r.info.num_extra_channels, suggested);
                    if (r.runner) jxl.JxlResizableParallelRunnerSetThreads(r.runner.get(), threads);
                }
                r.budget.limit = CheckedAdd(kHeaderBudget, CheckedMul(pixels, kBytesPerPixelBudget));
                break;
            }
            case JXL_DEC_COLOR_ENCODING: {
                // A profile given by its colour space (sRGB, Display P3...)
                // is not an embedded ICC profile: none is kept for it.
                JxlColorEncoding encoding;
                if (jxl.JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                                           &encoding) != JXL_DEC_SUCCESS) {
                    std::size_t size = 0;
                    if (jxl.JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &size) ==
                            JXL_DEC_SUCCESS &&
                        size > 0 && size <= kMaxBoxBytes) {
                        r.metadata.Icc.resize(size);
                        if (jxl.JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                                           r.metadata.Icc.data(), size) != JXL_DEC_SUCCESS)
                            r.metadata.Icc.clear();
                    }
                }
                break;
            }
            case JXL_DEC_FRAME:
                if (headerOnly) return;
                break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                const bool alpha = r.info.alpha_bits > 0;
                libreader::PrepareBitmap(*out, int(r.info.xsize), int(r.info.ysize), alpha);
                r.target = {out, alpha};
                const JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
                if (jxl.JxlDecoderSetImageOutCallback(dec, &format, OnPixels, &r.target) != JXL_DEC_SUCCESS)
                    Refuse(VX_N("format de sortie refusé"));
                break;
            }
            case JXL_DEC_FULL_IMAGE:
                // The first frame is the picture; later frames are not decoded.
                return;
            case JXL_DEC_BOX: {
                JxlBoxType type;
                if (jxl.JxlDecoderGetBoxType(dec, type, JXL_TRUE) != JXL_DEC_SUCCESS) break;
                std::vector<std::uint8_t>* dest = nullptr;
                if (std::memcmp(type, "Exif", 4) == 0 && r.metadata.Exif.empty()) dest = &r.metadata.Exif;
                if (std::memcmp(type, "xml ", 4) == 0 && r.metadata.Xmp.empty()) dest = &r.metadata.Xmp;
                if (!dest) break;
                r.box.assign(4096, 0);
                r.boxDest = dest;
                jxl.JxlDecoderSetBoxBuffer(dec, r.box.data(), r.box.size());
                break;
            }
            case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
                if (!r.boxDest) break;
                const std::size_t unused = jxl.JxlDecoderReleaseBoxBuffer(dec);
                const std::size_t filled = r.box.size() - unused;
                if (r.box.size() * 2 > kMaxBoxBytes) {
                    // Too large to keep: dropped, the decode goes on.
                    r.box.clear();
                    r.boxDest = nullptr;
                    break;
                }
                r.box.resize(r.box.size() * 2);
                jxl.JxlDecoderSetBoxBuffer(dec, r.box.data() + filled, r.box.size() - filled);
                break;
            }
            default: break;
        }
    }
}

// The Exif box starts with the offset of its TIFF header: keep the TIFF
// structure only. The orientation is the codestream's; once the library has
// applied it (it then reports the identity), the EXIF copy tells what it was.
void TidyMetadata(TPictureMetadata& m) {
    const auto tiff = FindTiffHeader(m.Exif);
    std::vector<std::uint8_t> exif(tiff.begin(), tiff.end());
    m.Exif = std::move(exif);
    if (m.Orientation <= 1 && !m.Exif.empty()) m.Orientation = ExifOrientation(m.Exif);
    m.OrientationApplied = AutoOrient();
}

}  // namespace

void TJXLImage::LoadFromStream(TStream& stream) {
    const std::vector<std::uint8_t> bytes = libreader::ReadInput(stream, kFormat);
    TBitmap decoded;
    libreader::Guard(kFormat, [&] {
        auto run = std::make_unique<JxlRun>();
        Run(*run, bytes, false, &decoded);
        if (decoded.Empty()) Refuse(VX_N("aucune image"));
        TidyMetadata(run->metadata);
        decoded.Metadata = std::move(run->metadata);
    });
    static_cast<TBitmap&>(*this) = std::move(decoded);
    Changed();
}

void TJXLImage::Assign(const TGraphic* source) {
    TBitmap::Assign(source);
    if (source && source != this) Metadata = source->Metadata;
}

bool TJXLImage::ReadInfo(TStream& stream, TPictureInfo& info) {
    const std::vector<std::uint8_t> bytes = libreader::ReadInput(stream, kFormat);
    libreader::Guard(kFormat, [&] {
        auto run = std::make_unique<JxlRun>();
        Run(*run, bytes, true, nullptr);
        TidyMetadata(run->metadata);
        libreader::FillInfo(info, int(run->info.xsize), int(run->info.ysize), run->info.alpha_bits > 0, false);
        info.Metadata = std::move(run->metadata);
    });
    return true;
}

void RegisterJxlReaderFormats() { RegisterPictureFormat("jxl", VX_N("Images JPEG XL"), TJXLImage::StaticClass()); }

}  // namespace vx
