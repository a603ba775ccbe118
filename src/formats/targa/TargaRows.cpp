#include "formats/targa/TargaRows.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "formats/targa/TargaCodec.h"
#include "platform/FileRows.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx {

namespace {

// Run-length rows, top-down, through the readers' own packet decoder.
class TTargaRunRows : public IRowSource {
public:
    TTargaRunRows(const std::string& path, std::uint64_t pixels, int width, int height, bool batch)
        : file_(path, fmOpenRead | fmShareDenyWrite),
          width_(width),
          height_(height),
          rowBytes_(std::size_t(width) * 3),
          batch_(batch) {
        file_.SetPosition(std::int64_t(pixels));
        reader_ = std::make_unique<TTargaPixelReader>(file_, 24, true, rowBytes_, std::size_t(height));
    }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Read(std::uint8_t* const* rows, int count) override {
        // Where the data ends the lists' reader leaves its white bitmap, the
        // batch's its black one (a pixel cut in two black as well).
        const std::uint8_t fill = batch_ ? 0 : 0xFF;
        for (int i = 0; i < count; ++i) {
            std::uint8_t* row = rows[i];
            if (ended_) {
                std::memset(row, fill, rowBytes_);
                continue;
            }
            std::size_t got = reader_->ReadRow(row);
            if (got < rowBytes_) {
                ended_ = true;
                if (batch_) got = got / 3 * 3;
                std::memset(row + got, fill, rowBytes_ - got);
            }
        }
    }

private:
    TFileStream file_;
    std::unique_ptr<TTargaPixelReader> reader_;
    int width_, height_;
    std::size_t rowBytes_;
    bool batch_, ended_ = false;
};

}  // namespace

std::unique_ptr<IRowSource> OpenTargaRows(const std::string& path, bool batch) {
    try {
        TTargaHeader h;
        std::uint64_t size = 0;
        {
            TFileStream file(path, fmOpenRead | fmShareDenyWrite);
            h = ReadTargaHeader(file);
            size = std::uint64_t(file.Size());
        }
        // A colour map's size is read differently by the two readers when
        // its entry size is unusual: files with one are read whole.
        if (h.PixelDepth != 24 || h.ColorMapType == 1 || h.Width == 0 || h.Height == 0) return nullptr;
        const std::uint64_t pixels = TTargaHeader::kSize + h.IDLength;
        const std::size_t rowBytes = std::size_t(h.Width) * 3;
        if (h.ImageType == 2) {
            if (pixels > size || CheckedMul(rowBytes, std::size_t(h.Height)) > size - pixels) return nullptr;
            std::uint64_t fileSize = 0;
            const int fd = OpenRegularFile(path, fileSize);
            if (fd < 0) return nullptr;
            return std::make_unique<TStridedFileRows>(fd, h.Width, h.Height, pixels, rowBytes, h.TopToBottom());
        }
        if (h.ImageType == 10 && h.TopToBottom() && pixels <= size)
            return std::make_unique<TTargaRunRows>(path, pixels, h.Width, h.Height, batch);
    } catch (const std::exception&) {
        // The whole-picture reader reports it.
    }
    return nullptr;
}

}  // namespace vx
