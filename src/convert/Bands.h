// Pictures in bands of rows: the readers that give their rows in order
// (platform/Rows.h), the resamplers that work on a few rows at a time, and
// the queue that lets decoding and encoding run on two threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/scale/Box.h"
#include "convert/scale/Stretch.h"
#include "platform/Bitmap.h"
#include "platform/Graphics.h"
#include "platform/Rows.h"

namespace vx {

// Rows per band when the pipeline is not told otherwise.
constexpr int kDefaultBandRows = 16;

// The rows a reader gives for a file, when its format and layout let them
// come in order at their final place (null otherwise: the picture is read
// whole). reader is kReaderLists or a batch format code, as in
// TPictureSource; metadata receives what the reader found.
std::unique_ptr<IRowSource> OpenRowSource(const std::string& path, int reader, TPictureMetadata& metadata);

// A window over a row source: the rows from the oldest still wanted to the
// newest read, read a band at a time. Rows are asked for in an order that
// never goes back before the last Release.
class TRowWindow {
public:
    // capacity: the most rows wanted at once; bandRows: rows per read.
    TRowWindow(IRowSource& source, int capacity, int bandRows);
    // Row y (reads up to it); y at or after the last Release.
    const std::uint8_t* Row(int y);
    // Rows before y are no longer wanted.
    void Release(int y) {
        if (y > low_) low_ = y;
    }

private:
    IRowSource& source_;
    int band_;
    int low_ = 0, high_ = 0;  // rows [low_, high_) are held
    std::vector<std::vector<std::uint8_t>> slots_;
    std::vector<std::uint8_t*> targets_;
};

// The main window's stretch over bands.
class TStretchedRows : public IRowSource {
public:
    TStretchedRows(IRowSource& source, int width, int height, int bandRows);
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Read(std::uint8_t* const* rows, int count) override;

private:
    TStretchRows stretch_;
    TRowWindow window_;
    int width_, height_, next_ = 0;
};

// The batch run's box average over bands.
class TBoxAveragedRows : public IRowSource {
public:
    TBoxAveragedRows(IRowSource& source, double factor, int bandRows);
    int Width() const override { return box_.Width(); }
    int Height() const override { return box_.Height(); }
    void Read(std::uint8_t* const* rows, int count) override;
    // Source rows one target row averages, at most.
    static int RowsHeld(int sourceWidth, int sourceHeight, double factor);

private:
    TBoxRows box_;
    TRowWindow window_;
    std::vector<const std::uint8_t*> lines_;
    int next_ = 0;
};

// Every row of a source into a 24-bit bitmap, in bands.
TBitmap ReadAllRows(IRowSource& source, int bandRows);

// The rows of a source made on another thread, a band at a time, at most
// `bands` bands ahead of the reader: the source's work (decoding, scaling)
// overlaps with the reader's (encoding). An error of the source is raised
// by the Read that reaches it. The source is not used after destruction.
class TThreadedRows : public IRowSource {
public:
    TThreadedRows(IRowSource& source, int bandRows, int bands);
    ~TThreadedRows() override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Read(std::uint8_t* const* rows, int count) override;
    // The next rows without a copy: up to count rows of the band made
    // (at least one), valid until the next call. Raises as Read does.
    int Borrow(const std::uint8_t** rows, int count);

    struct TShared;

private:
    int width_, height_;
    std::unique_ptr<TShared> shared_;
};

}  // namespace vx
