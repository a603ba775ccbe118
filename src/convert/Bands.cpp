#include "convert/Bands.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "convert/BatchRun.h"
#include "convert/Pipeline.h"
#include "formats/png/PngReader.h"
#include "formats/family/ReaderFamilyNetpbm.h"
#include "formats/family/ReaderFamilyPcx.h"
#include "formats/family/ReaderFamilyTarga.h"
#include "formats/family/ReaderFamilyTiff.h"
#include "formats/pcx/PcxCodec.h"
#include "formats/targa/TargaRows.h"
#include "formats/tiff/TiffLibrary.h"
#include "platform/FileRows.h"
#include "platform/Jpeg.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"

namespace vx {

std::unique_ptr<IRowSource> OpenRowSource(const std::string& path, int reader, TPictureMetadata& metadata) {
    const TGraphicClass* cls = nullptr;
    if (reader == bfPcx) {
        metadata = TPictureMetadata{};
        return OpenPcxBatchRows(path);
    }
    if (reader == bfTga) {
        metadata = TPictureMetadata{};
        return OpenTargaRows(path, true);
    }
    if (reader == bfJpg) cls = &TJPEGImage::StaticClass();
    else if (reader == bfBmp) cls = &TBitmap::StaticClass();
    else if (reader == bfPng) cls = &TPNGObject::StaticClass();
    else if (reader == kReaderLists || reader == bfRegistry) cls = FindReaderByExtension(PictureExtension(path));
    if (!cls) return nullptr;
    // Whatever the row reader cannot open or judge, the whole-picture
    // reader reads again and reports in its own words.
    try {
        if (cls == &TJPEGImage::StaticClass()) {
            auto rows = std::make_unique<TJpegRowReader>(path);
            if (!rows->Streamable()) return nullptr;
            metadata = rows->Metadata();
            return rows;
        }
        if (cls == &TPNGObject::StaticClass()) {
            auto rows = std::make_unique<TPngRowReader>(path);
            if (!rows->Streamable()) return nullptr;
            metadata = rows->Metadata();
            return rows;
        }
        if (cls == &TTIFFGraphic::StaticClass()) {
            auto rows = std::make_unique<TTiffRowReader>(path);
            if (!rows->Streamable()) return rows->Library() ? OpenTiffLibraryRows(path, metadata) : nullptr;
            metadata = rows->Metadata();
            return rows;
        }
        if (cls == &TBitmap::StaticClass()) {
            metadata = TPictureMetadata{};
            return OpenBmpRows(path);
        }
        if (cls == &TPCXGraphic::StaticClass()) {
            metadata = TPictureMetadata{};
            return OpenPcxRows(path);
        }
        if (cls == &TTargaGraphic::StaticClass()) {
            metadata = TPictureMetadata{};
            return OpenTargaRows(path, false);
        }
        if (cls == &TPPMGraphic::StaticClass()) {
            auto rows = std::make_unique<TNetpbmRowReader>(path);
            if (!rows->Streamable()) return nullptr;
            metadata = TPictureMetadata{};
            return rows;
        }
    } catch (const std::exception&) {
        return nullptr;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------

TRowWindow::TRowWindow(IRowSource& source, int capacity, int bandRows)
    : source_(source), band_(std::max(1, bandRows)) {
    const std::size_t slots = std::size_t(std::max(1, capacity)) + std::size_t(band_);
    slots_.resize(slots);
    const std::size_t rowBytes = CheckedMul(std::size_t(std::max(0, source.Width())), 3);
    for (auto& s : slots_) s.resize(std::max<std::size_t>(rowBytes, 1));
    targets_.resize(std::size_t(band_));
}

const std::uint8_t* TRowWindow::Row(int y) {
    const int slots = int(slots_.size());
    while (y >= high_) {
        const int held = std::max(0, high_ - low_);
        const int n = std::min({band_, source_.Height() - high_, slots - held});
        if (n <= 0) throw Exception("TRowWindow: row " + std::to_string(y) + " out of reach");
        for (int i = 0; i < n; ++i) targets_[std::size_t(i)] = slots_[std::size_t((high_ + i) % slots)].data();
        source_.Read(targets_.data(), n);
        high_ += n;
    }
    return slots_[std::size_t(y % slots)].data();
}

TStretchedRows::TStretchedRows(IRowSource& source, int width, int height, int bandRows)
    : stretch_(source.Width(), source.Height(), width, height),
      window_(source, 1, bandRows),
      width_(width),
      height_(height) {}

void TStretchedRows::Read(std::uint8_t* const* rows, int count) {
    for (int i = 0; i < count; ++i, ++next_) {
        const int sy = stretch_.SourceRow(next_);
        window_.Release(sy);
        stretch_.Row(window_.Row(sy), rows[i]);
    }
}

int TBoxAveragedRows::RowsHeld(int sourceWidth, int sourceHeight, double factor) {
    return TBoxRows(sourceWidth, sourceHeight, factor).MostRows();
}

TBoxAveragedRows::TBoxAveragedRows(IRowSource& source, double factor, int bandRows)
    : box_(source.Width(), source.Height(), factor),
      window_(source, box_.MostRows(), bandRows),
      lines_(std::size_t(std::max(1, box_.MostRows()))) {}

void TBoxAveragedRows::Read(std::uint8_t* const* rows, int count) {
    for (int i = 0; i < count; ++i, ++next_) {
        const int first = box_.FirstRow(next_), n = box_.RowCount(next_);
        window_.Release(first);
        for (int k = 0; k < n; ++k) lines_[std::size_t(k)] = window_.Row(first + k);
        box_.Row(next_, lines_.data(), rows[i]);
    }
}

TBitmap ReadAllRows(IRowSource& source, int bandRows) {
    TBitmap out;
    out.SetPixelFormat(TPixelFormat::pf24bit);
    CheckPictureBytes(CheckedMul(AlignedRowBytes(std::size_t(source.Width()), 24), std::size_t(source.Height())));
    out.SetSizeForOverwrite(source.Width(), source.Height());  // every row is read below
    const int band = std::max(1, bandRows);
    std::vector<std::uint8_t*> rows(static_cast<std::size_t>(band));
    for (int y = 0; y < out.Height(); y += band) {
        const int n = std::min(band, out.Height() - y);
        for (int i = 0; i < n; ++i) rows[std::size_t(i)] = out.ScanLine(y + i);
        source.Read(rows.data(), n);
    }
    return out;
}

// ---------------------------------------------------------------------------

struct TThreadedRows::TShared {
    IRowSource& Source;
    int Band;
    std::size_t RowBytes;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<std::pair<std::vector<std::uint8_t>, int>> Full;  // bands made, with their rows
    std::vector<std::vector<std::uint8_t>> Free;
    std::exception_ptr Error;
    bool Stop = false;
    std::vector<std::uint8_t> Current;
    int CurrentRows = 0, CurrentPos = 0;
    std::thread Worker;

    TShared(IRowSource& source, int band) : Source(source), Band(band), RowBytes(std::size_t(source.Width()) * 3) {}

    void Produce() {
        const int height = Source.Height();
        std::vector<std::uint8_t*> rows(static_cast<std::size_t>(Band));
        try {
            for (int made = 0; made < height;) {
                std::vector<std::uint8_t> band;
                {
                    std::unique_lock<std::mutex> lock(Mutex);
                    Changed.wait(lock, [&] { return Stop || !Free.empty(); });
                    if (Stop) return;
                    band = std::move(Free.back());
                    Free.pop_back();
                }
                const int n = std::min(Band, height - made);
                for (int i = 0; i < n; ++i) rows[std::size_t(i)] = band.data() + std::size_t(i) * RowBytes;
                Source.Read(rows.data(), n);
                made += n;
                std::lock_guard<std::mutex> lock(Mutex);
                Full.emplace_back(std::move(band), n);
                Changed.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(Mutex);
            Error = std::current_exception();
            Changed.notify_all();
        }
    }
};

TThreadedRows::TThreadedRows(IRowSource& source, int bandRows, int bands)
    : width_(source.Width()), height_(source.Height()), shared_(std::make_unique<TShared>(source, std::max(1, bandRows))) {
    TShared& s = *shared_;
    const std::size_t bandBytes = CheckedMul(s.RowBytes, std::size_t(s.Band));
    for (int i = 0; i < std::max(2, bands); ++i) s.Free.emplace_back(bandBytes);
    s.Worker = std::thread([&s] { s.Produce(); });
}

TThreadedRows::~TThreadedRows() {
    {
        std::lock_guard<std::mutex> lock(shared_->Mutex);
        shared_->Stop = true;
        shared_->Changed.notify_all();
    }
    shared_->Worker.join();
}

// The band being read, the next one taken from the queue when it is used
// up (the used one goes back to the producer).
static bool NextBand(TThreadedRows::TShared& s) {
    if (s.CurrentPos < s.CurrentRows) return true;
    std::unique_lock<std::mutex> lock(s.Mutex);
    if (!s.Current.empty()) {
        s.Free.push_back(std::move(s.Current));
        s.Current.clear();
        s.Changed.notify_all();
    }
    s.Changed.wait(lock, [&] { return !s.Full.empty() || s.Error; });
    if (s.Full.empty()) std::rethrow_exception(s.Error);
    s.Current = std::move(s.Full.front().first);
    s.CurrentRows = s.Full.front().second;
    s.CurrentPos = 0;
    s.Full.pop_front();
    return true;
}

void TThreadedRows::Read(std::uint8_t* const* rows, int count) {
    TShared& s = *shared_;
    for (int i = 0; i < count; ++i) {
        NextBand(s);
        std::memcpy(rows[i], s.Current.data() + std::size_t(s.CurrentPos) * s.RowBytes, s.RowBytes);
        ++s.CurrentPos;
    }
}

int TThreadedRows::Borrow(const std::uint8_t** rows, int count) {
    TShared& s = *shared_;
    NextBand(s);
    const int n = std::min(count, s.CurrentRows - s.CurrentPos);
    for (int i = 0; i < n; ++i) rows[i] = s.Current.data() + std::size_t(s.CurrentPos + i) * s.RowBytes;
    s.CurrentPos += n;
    return n;
}

}  // namespace vx
