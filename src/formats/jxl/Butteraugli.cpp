#include "formats/jxl/Butteraugli.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "formats/CodecLibraries.h"
#include "platform/Errors.h"
#include "platform/Translation.h"

namespace vx {

namespace {

[[noreturn]] void Fail(const std::string& why) { throw Exception(TrFormat("Erreur de mesure : %s", {Tr(why)})); }

// Top-down RGB bytes, as the library reads them, from a bitmap of any format.
std::vector<std::uint8_t> RgbRows(const TBitmap& picture) {
    const TBitmap* source = &picture;
    TBitmap converted;
    // 24 bits as the encoder sees the picture: a 32-bit one with alpha over white.
    if (picture.PixelFormat() != TPixelFormat::pf24bit) {
        converted = picture;
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        source = &converted;
    }
    const std::size_t w = std::size_t(source->Width());
    std::vector<std::uint8_t> rgb(w * 3 * std::size_t(source->Height()));
    std::uint8_t* d = rgb.data();
    for (int y = 0; y < source->Height(); ++y) {
        const std::uint8_t* s = source->ScanLine(y);
        for (std::size_t x = 0; x < w; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    return rgb;
}

}  // namespace

double ButteraugliDistance(const TBitmap& reference, const TBitmap& distorted, TDistanceMap* map) {
    const int w = reference.Width(), h = reference.Height();
    if (w != distorted.Width() || h != distorted.Height())
        Fail(TrFormat("les deux images n'ont pas la même taille (%s x %s et %s x %s)",
                      {std::to_string(w), std::to_string(h), std::to_string(distorted.Width()),
                       std::to_string(distorted.Height())}));
    if (w <= 0 || h <= 0) Fail(VX_N("image vide"));
    if (std::int64_t(w) * h > kMaxDistancePixels) Fail(VX_N("image trop grande pour la mesure"));
    const TButteraugliLibrary& lib = ButteraugliLibrary();
    std::vector<std::uint8_t> a, b;
    try {
        a = RgbRows(reference);
        b = RgbRows(distorted);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    struct ApiDeleter {
        const TButteraugliLibrary* Lib;
        void operator()(JxlButteraugliApi* p) const { Lib->JxlButteraugliApiDestroy(p); }
    };
    struct ResultDeleter {
        const TButteraugliLibrary* Lib;
        void operator()(JxlButteraugliResult* p) const { Lib->JxlButteraugliResultDestroy(p); }
    };
    std::unique_ptr<JxlButteraugliApi, ApiDeleter> api(lib.JxlButteraugliApiCreate(nullptr), ApiDeleter{&lib});
    if (!api) Fail(VX_N("la bibliothèque n'a pas pu démarrer (JxlButteraugliApiCreate)"));
    // The bytes are read as sRGB and made linear by the library. The
    // display's white at 255 (the scale of the 8-bit tools of this metric)
    // and the same weight to details added and lost, set here rather than
    // left to the library's defaults, so a newer library cannot move our
    // figures by changing them.
    lib.JxlButteraugliApiSetIntensityTarget(api.get(), kDistanceIntensityTarget);
    lib.JxlButteraugliApiSetHFAsymmetry(api.get(), 1.0f);
    std::unique_ptr<JxlButteraugliResult, ResultDeleter> result(
        lib.JxlButteraugliCompute(api.get(), std::uint32_t(w), std::uint32_t(h), &format, a.data(), a.size(), &format,
                                  b.data(), b.size()),
        ResultDeleter{&lib});
    if (!result) Fail(VX_N("la comparaison a échoué (JxlButteraugliCompute)"));
    const double distance = lib.JxlButteraugliResultGetMaxDistance(result.get());
    if (map) {
        const float* values = nullptr;
        std::uint32_t stride = 0;
        lib.JxlButteraugliResultGetDistmap(result.get(), &values, &stride);
        if (!values || stride < std::uint32_t(w)) Fail(VX_N("carte des différences absente (JxlButteraugliResultGetDistmap)"));
        map->Width = w;
        map->Height = h;
        map->Values.resize(std::size_t(w) * std::size_t(h));
        for (int y = 0; y < h; ++y)
            std::copy(values + std::size_t(y) * stride, values + std::size_t(y) * stride + w,
                      map->Values.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(w)));
    }
    return distance;
}

}  // namespace vx
