// The size of the JPEG Save would write, shown under the main window's right
// pane, and the encodings that find it without holding up the window.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convert/JpegOutput.h"
#include "platform/Bitmap.h"

namespace vx {

// "Résultat : 412 Ko (23 % de l'original)". The size as the file dialogs
// show sizes (ui::FrenchFileSize: Ko of 1000 bytes, the unit the maximum-size
// save asks in; octets below 1 Ko, Mo from 1000 Ko). The share of the
// original file's size is rounded to the nearest percent, "< 1 %" below half
// a percent. Without an original file (originalBytes 0: a pasted picture, a
// file gone since) the text gives the size alone: "Résultat : 412 Ko".
std::string ResultSizeText(std::uint64_t jpegBytes, std::uint64_t originalBytes);

// The output options of the main window's Save: the slider quality, the
// reduction by the convert path's rule and the resolution it stamps. With
// maxBytes > 0 the quality is the highest the size search may choose.
TJpegOutputOptions SaveOutputOptions(int percent, int quality, int dpi, std::uint64_t maxBytes = 0);

// The bytes Save writes for the working picture with these settings, the
// JFIF resolution included, found as Save finds them (scaled with the
// colour-on-colour stretch, the program's encoder settings). Nothing is
// written. An empty result (a reduction that leaves no pixels) raises
// Exception(EmptyConversionMessage).
std::vector<std::uint8_t> SavedJpegBytes(TBitmap working, int percent, int quality, int dpi);

// "Différence perçue : 2,4", with " sur une copie réduite" when measured so.
std::string DistanceText(double distance, bool reduced);

// Copies a picture on the window's thread a band of rows per turn of the
// event loop, so that a picture of many megapixels is never copied in one
// go there (the copy of 24 megapixels holds the thread for tens of
// milliseconds, mostly on first touching the new memory). The source is
// asked again before each band: another picture or another size starts the
// copy over. A picture of at most kSliceBytes is copied at once.
class TPictureCopy : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kSliceBytes = std::size_t(4) << 20;
    using TSource = std::function<const TBitmap*()>;
    // Receives the copy, or null when the source gives no picture.
    using TDone = std::function<void(std::shared_ptr<TBitmap>)>;

    explicit TPictureCopy(QObject* parent = nullptr) : QObject(parent) {}
    // Drops a copy under way and starts this one; done may be called before
    // Start returns (a small picture).
    void Start(TSource source, TDone done);
    void Cancel();
    bool Busy() const { return busy_; }

private:
    void Step(unsigned generation);
    unsigned generation_ = 0;
    TSource source_;
    TDone done_;
    std::shared_ptr<TBitmap> copy_;
    const TBitmap* from_ = nullptr;
    int row_ = 0;
    bool busy_ = false;
};

// Estimates of the result's size. Pictures of up to kInlinePixels are
// encoded at once; larger ones on a worker thread, from a copy, so moving a
// slider never waits for an encoding. Only the newest request counts: a new
// request or Cancel drops the result of any earlier one, and an earlier
// request that has not started yet never runs.
class TResultEstimate : public QObject {
    Q_OBJECT
public:
    static constexpr long long kInlinePixels = 2'000'000;

    explicit TResultEstimate(QObject* parent = nullptr);
    ~TResultEstimate() override;

    void Request(const TBitmap& working, int percent, int quality, int dpi, std::uint64_t originalBytes);
    // The same for a Save with these output options (a preset's), the
    // picture's metadata given to the copy as Save gives them.
    void Request(const TBitmap& working, const TJpegOutputOptions& options, std::uint64_t originalBytes);
    // The same for the picture source gives, copied for the worker in bands
    // (TPictureCopy) when it is large, so the window's thread never holds
    // for the whole copy.
    void Request(TPictureCopy::TSource source, int percent, int quality, int dpi, std::uint64_t originalBytes);
    void Cancel();
    // True while a requested estimate has not arrived.
    bool Pending() const { return pending_; }

    // Receives ResultSizeText for the newest request, or an empty text when
    // nothing would be written (no pixels left) or the encoding failed.
    std::function<void(const std::string& text)> OnResult;

    // When set, each request also measures the perceived difference of that
    // file, always on the worker (the comparison costs several encodings'
    // time), and hands DistanceText to OnDistance after OnResult; an empty
    // text when the measure failed.
    bool MeasureDistance = false;
    std::function<void(const std::string& text, double distance)> OnDistance;

private:
    struct TShared;
    void Start(const TBitmap& working, const TJpegOutputOptions& options, bool metadata, std::uint64_t originalBytes);
    void Deliver(unsigned generation, const std::string& text);
    void DeliverDistance(unsigned generation, const std::string& text, double distance);
    void StartWorker(std::shared_ptr<TBitmap> picture, const TJpegOutputOptions& options, bool metadata,
                     std::uint64_t originalBytes, bool inlineSize);

    std::shared_ptr<TShared> shared_;
    QThreadPool pool_;
    TPictureCopy copy_;
    bool pending_ = false;
};

}  // namespace vx
