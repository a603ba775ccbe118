#include "convert/Engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/FileInfo.h"
#include "platform/Streams.h"

namespace vx {

const char* const EmptyConversionMessage =
    "L'image convertie est vide (réduction trop forte) : aucun fichier n'a été écrit";

namespace {
int ScaleSide(int side, int percent) {
    // The product is a 32-bit value; the division by 100 is done in floating point.
    const std::int32_t product = std::int32_t(std::int64_t(side) * percent);
    return int(std::trunc(double(product) / 100.0));
}
}  // namespace

TSize ComputeTargetSize(int width, int height, int percent) {
    if (width <= 0 || height <= 0) return {0, 0};
    if (width == height) {
        const int h = ScaleSide(height, percent);
        return {ScaleSide(width, percent), h};
    }
    // The proportional step uses a 64-bit product: a 32-bit one overflows for
    // pictures above about 46000 pixels a side.
    if (height > width) {
        const int h = ScaleSide(height, percent);
        return {int(std::int64_t(width) * h / height), h};
    }
    const int w = ScaleSide(width, percent);
    return {w, int(std::int64_t(height) * w / width)};
}

std::string TargetSizeLabel(int width, int height, int percent) {
    return std::to_string(ScaleSide(width, percent)) + " x " + std::to_string(ScaleSide(height, percent)) +
           " pixels";
}

std::unique_ptr<TJPEGImage> BuildJpeg(const TGraphic& source, int percent, int quality) {
    TBitmap copy(source.Width(), source.Height(), TPixelFormat::pf24bit);
    copy.Assign(&source);
    if (copy.PixelFormat() != TPixelFormat::pf24bit) copy.SetPixelFormat(TPixelFormat::pf24bit);
    const TSize target = ComputeTargetSize(copy.Width(), copy.Height(), percent);
    TBitmap scaled(target.cx, target.cy, TPixelFormat::pf24bit);
    scaled.Canvas().StretchBitmap(TRect(0, 0, target.cx, target.cy), copy);
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->Assign(&scaled);
    jpeg->SetCompressionQuality(quality);
    jpeg->SetGrayscale(false);
    return jpeg;
}

TPendingFile::TPendingFile(const std::string& fileName, const std::uint8_t* data, std::size_t size)
    : target_(fileName) {
    std::string dir = ExtractFileDir(fileName);
    if (dir.empty()) dir = ".";
    const std::string base = ExtractFileName(fileName);
    std::random_device rd;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", unsigned(rd()));
        temp = dir + "/." + base + "." + suffix + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw EFCreateError(fileName);
    // The new file takes the permissions of the one it replaces.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += std::size_t(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        throw EWriteError();
    }
    temp_ = std::move(temp);
}

TPendingFile::~TPendingFile() { Discard(); }

TPendingFile::TPendingFile(TPendingFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)) {
    other.temp_.clear();
}

TPendingFile& TPendingFile::operator=(TPendingFile&& other) noexcept {
    if (this != &other) {
        Discard();
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        other.temp_.clear();
    }
    return *this;
}

void TPendingFile::Discard() noexcept {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

void TPendingFile::Commit() {
    if (temp_.empty()) return;
    const std::string temp = std::move(temp_);
    temp_.clear();
    if (::rename(temp.c_str(), target_.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw EFCreateError(target_);
    }
}

void WriteFileAtomically(const std::string& fileName, const std::uint8_t* data, std::size_t size) {
    TPendingFile file(fileName, data, size);
    file.Commit();
}

void WriteJpegFile(TJPEGImage& jpeg, const std::string& fileName) {
    if (jpeg.Empty()) throw Exception(EmptyConversionMessage);
    TMemoryStream mem;
    jpeg.SaveToStream(mem);
    WriteFileAtomically(fileName, mem.Data().data(), mem.Data().size());
}

void StampJfifDensity(const std::string& fileName, std::uint16_t xDensity, std::uint16_t yDensity) {
    TFileStream f(fileName, fmOpenReadWrite | fmShareExclusive);
    std::uint8_t head[50];
    const std::size_t n = f.Read(head, sizeof head);
    static const std::uint8_t sig[5] = {0x4A, 0x46, 0x49, 0x46, 0x00};
    for (std::size_t i = 0; i + 5 <= n; ++i) {
        if (std::memcmp(head + i, sig, 5) != 0) continue;
        const std::uint8_t patch[5] = {1, std::uint8_t(xDensity >> 8), std::uint8_t(xDensity),
                                       std::uint8_t(yDensity >> 8), std::uint8_t(yDensity)};
        f.Seek(std::int64_t(i + 7), TSeekOrigin::soBeginning);
        f.WriteBuffer(patch, sizeof patch);
        break;
    }
    f.Close();
}

TBitmap MakeWorkingBitmap(const TGraphic& graphic) {
    if (const auto* b = dynamic_cast<const TBitmap*>(&graphic)) return To24Bit(*b);
    TBitmap out(graphic.Width(), graphic.Height(), TPixelFormat::pf24bit);
    // Draw takes a mutable graphic; drawing does not change its content.
    out.Canvas().Draw(0, 0, const_cast<TGraphic&>(graphic));
    return out;
}

std::unique_ptr<TJPEGImage> SaveConvertedJpeg(const TGraphic& working, int percent, int quality, int dpi,
                                              const std::string& fileName) {
    auto jpeg = BuildJpeg(working, percent, quality);
    WriteJpegFile(*jpeg, fileName);
    StampJfifDensity(fileName, std::uint16_t(dpi), std::uint16_t(dpi));
    return jpeg;
}

}  // namespace vx
