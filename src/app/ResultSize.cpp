#include "app/ResultSize.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "convert/Pipeline.h"
#include "convert/Distance.h"
#include "toolkit/FileDialogs.h"

namespace vx {

std::string ResultSizeText(std::uint64_t jpegBytes, std::uint64_t originalBytes) {
    std::string text = "Résultat : " + ui::FrenchFileSize(std::int64_t(jpegBytes)).toStdString();
    if (originalBytes == 0) return text;
    // Nearest percent, halves up, in integers (no size reaches 2^56 bytes).
    const std::uint64_t percent = (200 * jpegBytes + originalBytes) / (2 * originalBytes);
    text += percent == 0 ? " (< 1 % de l'original)" : " (" + std::to_string(percent) + " % de l'original)";
    return text;
}

TJpegOutputOptions SaveOutputOptions(int percent, int quality, int dpi, std::uint64_t maxBytes) {
    TJpegOutputOptions o;
    o.Quality = quality;
    o.Resize.Mode = TResizeMode::Percent;
    o.Resize.Percent = percent;
    o.Dpi = dpi;
    o.MaxBytes = maxBytes;
    return o;
}

std::vector<std::uint8_t> SavedJpegBytes(TBitmap working, int percent, int quality, int dpi) {
    TPipeline pipeline;
    pipeline.Source = TPictureSource::FromPicture(working);
    pipeline.Output = SaveOutputOptions(percent, quality, dpi);
    return RunPipeline(pipeline).Bytes;
}

std::string DistanceText(double distance, bool reduced) {
    return "Différence perçue : " + FormatDistance(distance) + (reduced ? " sur une copie réduite" : "");
}

// ---------------------------------------------------------------------------

void TPictureCopy::Cancel() {
    ++generation_;
    busy_ = false;
    copy_.reset();
    from_ = nullptr;
}

void TPictureCopy::Start(TSource source, TDone done) {
    Cancel();
    const TBitmap* from = source ? source() : nullptr;
    if (!from || from->Empty()) {
        if (done) done(nullptr);
        return;
    }
    const std::size_t rowBytes = std::size_t(from->Width()) * 3;
    // Only true colour is copied in bands; the other formats (a palette to
    // carry) are small enough, or rare enough, to be copied at once.
    if (from->PixelFormat() != TPixelFormat::pf24bit || rowBytes * std::size_t(from->Height()) <= kSliceBytes) {
        auto copy = std::make_shared<TBitmap>(*from);
        if (done) done(std::move(copy));
        return;
    }
    source_ = std::move(source);
    done_ = std::move(done);
    from_ = from;
    copy_ = std::make_shared<TBitmap>();
    copy_->SetPixelFormat(TPixelFormat::pf24bit);
    copy_->SetSizeForOverwrite(from->Width(), from->Height());
    copy_->Metadata = from->Metadata;
    row_ = 0;
    busy_ = true;
    Step(generation_);
}

void TPictureCopy::Step(unsigned generation) {
    if (generation != generation_ || !busy_) return;
    const TBitmap* from = source_();
    if (from != from_ || !from || from->Width() != copy_->Width() || from->Height() != copy_->Height() ||
        from->PixelFormat() != TPixelFormat::pf24bit) {
        // The picture changed between two bands: copied again from the top.
        TSource source = std::move(source_);
        TDone done = std::move(done_);
        Start(std::move(source), std::move(done));
        return;
    }
    const std::size_t rowBytes = std::size_t(from->Width()) * 3;
    const int rows = int(std::max<std::size_t>(1, kSliceBytes / rowBytes));
    const int end = std::min(from->Height(), row_ + rows);
    for (int y = row_; y < end; ++y) std::memcpy(copy_->ScanLine(y), from->ScanLine(y), rowBytes);
    row_ = end;
    if (row_ < from->Height()) {
        QTimer::singleShot(0, this, [this, generation] { Step(generation); });
        return;
    }
    busy_ = false;
    std::shared_ptr<TBitmap> copy = std::move(copy_);
    TDone done = std::move(done_);
    source_ = nullptr;
    from_ = nullptr;
    if (done) done(std::move(copy));
}

// ---------------------------------------------------------------------------

// What the workers share with the estimator: the newest request's number and
// the estimator itself, null once it is gone (read on the GUI thread only).
struct TResultEstimate::TShared {
    std::atomic<unsigned> generation{0};
    TResultEstimate* owner = nullptr;
};

namespace {
// The size Save would write; with metadata, the picture's metadata go to
// the pipeline as a preset's Save gives them.
std::string EstimateText(TBitmap picture, const TJpegOutputOptions& options, bool metadata, std::uint64_t originalBytes) {
    try {
        TPipeline pipeline;
        pipeline.Source = TPictureSource::FromPicture(picture);
        if (metadata) pipeline.Source.Metadata = picture.Metadata;
        pipeline.Output = options;
        return ResultSizeText(RunPipeline(pipeline).Bytes.size(), originalBytes);
    } catch (const std::exception&) {
        // No pixels left to save, or no memory for the encoding: no size.
        return {};
    }
}
}  // namespace

TResultEstimate::TResultEstimate(QObject* parent) : QObject(parent), shared_(std::make_shared<TShared>()) {
    shared_->owner = this;
    // One worker: a newer request waits for the running encoding at most,
    // and never more than one copy of the picture is being encoded.
    pool_.setMaxThreadCount(1);
}

TResultEstimate::~TResultEstimate() {
    shared_->owner = nullptr;
    ++shared_->generation;
    pool_.clear();
    pool_.waitForDone();
}

void TResultEstimate::Cancel() {
    ++shared_->generation;
    copy_.Cancel();
    pool_.clear();
    pending_ = false;
}

void TResultEstimate::Request(const TBitmap& working, int percent, int quality, int dpi,
                              std::uint64_t originalBytes) {
    Start(working, SaveOutputOptions(percent, quality, dpi), false, originalBytes);
}

void TResultEstimate::Request(const TBitmap& working, const TJpegOutputOptions& options, std::uint64_t originalBytes) {
    Start(working, options, true, originalBytes);
}

void TResultEstimate::Start(const TBitmap& working, const TJpegOutputOptions& options, bool metadata,
                            std::uint64_t originalBytes) {
    Cancel();
    const unsigned generation = shared_->generation.load();
    pending_ = true;
    const bool inlineSize = (long long)working.Width() * working.Height() <= kInlinePixels;
    if (inlineSize) {
        Deliver(generation, EstimateText(working, options, metadata, originalBytes));
        if (!MeasureDistance) return;
    }
    StartWorker(std::make_shared<TBitmap>(working), options, metadata, originalBytes, inlineSize);
}

void TResultEstimate::Request(TPictureCopy::TSource source, int percent, int quality, int dpi,
                              std::uint64_t originalBytes) {
    const TBitmap* working = source ? source() : nullptr;
    if (!working || (long long)working->Width() * working->Height() <= kInlinePixels) {
        if (working) {
            Request(*working, percent, quality, dpi, originalBytes);
        } else {
            Cancel();
            if (OnResult) OnResult({});
        }
        return;
    }
    Cancel();
    pending_ = true;
    const unsigned generation = shared_->generation.load();
    copy_.Start(std::move(source), [this, generation, percent, quality, dpi, originalBytes](std::shared_ptr<TBitmap> p) {
        if (generation != shared_->generation.load()) return;
        if (!p) {
            Deliver(generation, {});
            return;
        }
        StartWorker(std::move(p), SaveOutputOptions(percent, quality, dpi), false, originalBytes, false);
    });
}

void TResultEstimate::StartWorker(std::shared_ptr<TBitmap> picture, const TJpegOutputOptions& options, bool metadata,
                                  std::uint64_t originalBytes, bool inlineSize) {
    const unsigned generation = shared_->generation.load();
    std::shared_ptr<TShared> shared = shared_;
    const bool measure = MeasureDistance;
    pool_.start([shared, generation, picture, options, metadata, originalBytes, inlineSize, measure] {
        // Overtaken before it could start: not run at all.
        if (shared->generation.load() != generation) return;
        if (!inlineSize) {
            const std::string text =
                EstimateText(measure ? TBitmap(*picture) : std::move(*picture), options, metadata, originalBytes);
            if (shared->generation.load() != generation) return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [shared, generation, text] {
                    if (shared->owner) shared->owner->Deliver(generation, text);
                },
                Qt::QueuedConnection);
        }
        if (!measure) return;
        std::string text;
        double distance = -1;
        try {
            const TPreparedJpeg prepared = PrepareJpeg(std::move(*picture), TPictureMetadata{}, options,
                                                       TScalingPath::Convert);
            if (shared->generation.load() != generation) return;
            const TJpegOutput out = EncodePreparedJpeg(prepared, options);
            if (shared->generation.load() != generation) return;
            const TDistanceResult d = TDistanceMeter(prepared.Picture).Measure(out.Bytes);
            distance = d.Distance;
            text = DistanceText(d.Distance, d.Reduced);
        } catch (const std::exception&) {
            // No pixels left, no memory, or the library missing: no figure.
        }
        if (shared->generation.load() != generation) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shared, generation, text, distance] {
                if (shared->owner) shared->owner->DeliverDistance(generation, text, distance);
            },
            Qt::QueuedConnection);
    });
}

void TResultEstimate::DeliverDistance(unsigned generation, const std::string& text, double distance) {
    if (generation != shared_->generation.load()) return;
    if (OnDistance) OnDistance(text, distance);
}

void TResultEstimate::Deliver(unsigned generation, const std::string& text) {
    // A newer request, or a cancel, came since this one was asked: drop it.
    if (generation != shared_->generation.load()) return;
    pending_ = false;
    if (OnResult) OnResult(text);
}

}  // namespace vx
