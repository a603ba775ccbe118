#include "formats/LibraryReader.h"

#include <limits>

#include "platform/SafeMath.h"
#include "platform/Translation.h"

namespace vx::libreader {

std::vector<std::uint8_t> ReadInput(TStream& stream, const std::string& format) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = ReadRemaining(stream, MaxPictureBytes());
    } catch (const EReadError& e) {
        Fail(format, e.Message());
    }
    if (bytes.empty()) Fail(format, VX_N("fichier vide"));
    return bytes;
}

void Fail(const std::string& format, const std::string& message) {
    throw EInvalidGraphic(TrFormat("Erreur %s : %s", {format, Tr(message)}));
}

void Fail(const std::string& format, const std::string& message, const std::string& libraryText) {
    if (libraryText.empty()) Fail(format, message);
    Fail(format, Tr(message) + " (" + libraryText + ")");
}

void CheckPictureSize(const std::string& format, std::uint64_t width, std::uint64_t height, bool alpha) {
    constexpr std::uint64_t kMaxSide = std::uint64_t(std::numeric_limits<int>::max());
    if (width == 0 || height == 0) Fail(format, VX_N("image de taille nulle"));
    if (width > kMaxSide || height > kMaxSide) throw EOutOfMemory();
    CheckPictureBytes(CheckedMul(AlignedRowBytes(std::size_t(width), alpha ? 32 : 24), std::size_t(height)));
}

void PrepareBitmap(TBitmap& bitmap, int width, int height, bool alpha, bool premultiplied) {
    bitmap.SetPixelFormat(alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    bitmap.SetSize(width, height);
    bitmap.SetAlphaFormat(!alpha ? TAlphaFormat::afIgnored
                                 : premultiplied ? TAlphaFormat::afPremultiplied : TAlphaFormat::afDefined);
}

void FillInfo(TPictureInfo& info, int width, int height, bool alpha, bool swapSides) {
    // For a quarter turn the stored sides trade places: 4000 x 3000 in the header is reported as
    // 3000 x 4000.
    info.Width = swapSides ? height : width;
    info.Height = swapSides ? width : height;
    info.BitsPerPixel = alpha ? 32 : 24;
    info.HasAlpha = alpha;
}

}  // namespace vx::libreader
