#include "convert/Pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "convert/Bands.h"
#include "convert/BatchRun.h"
#include "convert/Engine.h"
#include "convert/scale/DctPrescale.h"
#include "convert/scale/Resample.h"
#include "convert/scale/Scale.h"
#include "formats/ole/OleGraphic.h"
#include "platform/Jpeg.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx {

TPictureSource TPictureSource::FromFile(std::string path, int reader) {
    TPictureSource s;
    s.Kind = TKind::File;
    s.Path = std::move(path);
    s.Reader = reader;
    return s;
}

TPictureSource TPictureSource::FromStandardInput() {
    TPictureSource s;
    s.Kind = TKind::StandardInput;
    s.Path.assign(1, '-');  // assigned a character: a literal here trips a false -Wrestrict of GCC 12
    return s;
}

TPictureSource TPictureSource::FromPicture(const TGraphic& picture) {
    TPictureSource s;
    s.Kind = TKind::Picture;
    s.Picture = &picture;
    return s;
}

TBitmap ReadWorkingPicture(const std::string& fileName, TPictureMetadata* metadata, TOpenedPicture* opened) {
    if (fileName == "-") {
        TOleGraphic graphic;
        TMemoryStream in(ReadDescriptor(STDIN_FILENO, MaxPictureBytes()));
        graphic.LoadFromStream(in);
        if (metadata) *metadata = graphic.Inner()->Metadata;
        if (opened) opened->Truncated = graphic.Inner()->Metadata.Truncated;
        return MakeWorkingBitmap(*graphic.Inner());
    }
    TPicture picture;
    const TOpenedPicture found = OpenPictureFile(picture, fileName);
    if (opened) *opened = found;
    const TGraphic* g = picture.Graphic();
    if (const auto* ole = dynamic_cast<const TOleGraphic*>(g); ole && ole->Inner()) g = ole->Inner();
    if (metadata) *metadata = g->Metadata;
    // A reader's 24-bit bitmap already is the working picture: taken over,
    // not copied (the picture is dropped on return).
    if (g == picture.Graphic()) {
        if (auto* b = dynamic_cast<TBitmap*>(picture.Graphic()); b && b->PixelFormat() == TPixelFormat::pf24bit)
            return std::move(*b);
        if (auto* j = dynamic_cast<TJPEGImage*>(picture.Graphic()); j && j->Bitmap() &&
            j->Bitmap()->PixelFormat() == TPixelFormat::pf24bit)
            return j->ReleaseBitmap();
    }
    return MakeWorkingBitmap(*g);
}

namespace {

std::atomic<IPipelineObserver*> gObserver{nullptr};

// The picture of a file or of standard input, owned by the run.
TBitmap ReadSource(const TPictureSource& source, TPictureMetadata& metadata, TOpenedPicture& opened) {
    if (source.Kind == TPictureSource::TKind::StandardInput) return ReadWorkingPicture("-", &metadata, &opened);
    if (source.Reader == kReaderLists) return ReadWorkingPicture(source.Path, &metadata, &opened);
    TBitmap picture = ReadBatchPicture(source.Path, source.Reader);
    metadata = std::move(picture.Metadata);
    opened.Truncated = metadata.Truncated;
    return picture;
}

}  // namespace

IPipelineObserver* SetPipelineObserver(IPipelineObserver* observer) { return gObserver.exchange(observer); }

namespace {

// A window of source rows above this is not worth streaming (a box of
// thousands of rows): the picture is held instead.
constexpr std::size_t kMaxWindowBytes = std::size_t(64) << 20;

// How a streamed source is scaled: in bands by one of the row kernels, not
// at all (the stretch at the source's own size is the source itself), or
// not in bands (an empty target, a kernel whose window of rows would be
// too large: the picture is held instead).
struct TScalePlan {
    enum class TKind { Held, Same, Box, Area, Lanczos3, Stretch } Kind = TKind::Held;
    int Width = 0, Height = 0;  // the target
    int WindowRows = 0;         // source rows the kernel holds at once
    double Factor = 0;          // Box: the batch run's factor
};

TScalePlan PlanScale(int w, int h, const TJpegOutputOptions& options, TScalingPath rule, int band) {
    TScalePlan plan;
    const TResampler resampler = ChosenResampler(options.Resampler, rule);
    if (rule == TScalingPath::Batch && options.Resize.Mode == TResizeMode::Percent && resampler == TResampler::Box) {
        plan.Factor = double(options.Resize.Percent) / 100.0;
        const TBoxRows box(w, h, plan.Factor);
        plan.Width = box.Width();
        plan.Height = box.Height();
        plan.WindowRows = box.MostRows();
        if (CheckedMul(std::size_t(plan.WindowRows), std::size_t(w) * 3) > kMaxWindowBytes) return plan;
        plan.Kind = TScalePlan::TKind::Box;
        return plan;
    }
    const TSize size = ScaledSize(w, h, options.Resize, rule);
    plan.Width = size.cx;
    plan.Height = size.cy;
    if (size.cx <= 0 || size.cy <= 0) return plan;
    if (resampler == TResampler::Box || resampler == TResampler::Lanczos3) {
        plan.WindowRows = HeldRows(resampler, h, size.cy) + band;
        if (CheckedMul(std::size_t(plan.WindowRows), std::size_t(w) * 3) > kMaxWindowBytes) return plan;
        plan.Kind = resampler == TResampler::Box ? TScalePlan::TKind::Area : TScalePlan::TKind::Lanczos3;
        return plan;
    }
    plan.Kind = size.cx == w && size.cy == h ? TScalePlan::TKind::Same : TScalePlan::TKind::Stretch;
    plan.WindowRows = 1 + band;
    return plan;
}

// The scaled rows of a streamed source, or null when the picture is held
// instead or is its own scale (same).
std::unique_ptr<IRowSource> ScaledRows(IRowSource& rows, const TJpegOutputOptions& options, TScalingPath rule,
                                       int band, bool& same) {
    same = false;
    TSize prescaled{};
    if (PrescaleJpegRows(rows, options.Resize, options.Resampler, rule, prescaled)) {
        // A JPEG decoded at a reduced scale for Lanczos-3, to the full picture's target.
        const std::size_t window = CheckedMul(
            std::size_t(HeldRows(TResampler::Lanczos3, rows.Height(), prescaled.cy)) + std::size_t(band),
            std::size_t(rows.Width()) * 3);
        if (window <= kMaxWindowBytes) return Lanczos3Rows(rows, prescaled.cx, prescaled.cy, band);
        if (auto* jpeg = dynamic_cast<TJpegRowReader*>(&rows)) jpeg->SetScale(8);
    }
    const TScalePlan plan = PlanScale(rows.Width(), rows.Height(), options, rule, band);
    same = plan.Kind == TScalePlan::TKind::Same;
    switch (plan.Kind) {
        case TScalePlan::TKind::Box: return std::make_unique<TBoxAveragedRows>(rows, plan.Factor, band);
        case TScalePlan::TKind::Area: return AreaRows(rows, plan.Width, plan.Height, band);
        case TScalePlan::TKind::Lanczos3: return Lanczos3Rows(rows, plan.Width, plan.Height, band);
        case TScalePlan::TKind::Stretch:
            return std::make_unique<TStretchedRows>(rows, plan.Width, plan.Height, band);
        default: return nullptr;
    }
}

// Encodes the rows of a source as they come, a band at a time.
TJpegOutput EncodeRows(IRowSource& rows, const TPictureMetadata& metadata, const TJpegOutputOptions& options,
                       int band, const TPipeline& pipeline) {
    const int w = rows.Width(), h = rows.Height();
    TPreparedJpeg prepared = PrepareJpegSettings(w, h, metadata, options);
    TJpegOutput out;
    out.Width = w;
    out.Height = h;
    out.Warnings = std::move(prepared.Warnings);
    out.Quality = std::clamp(options.Quality, 0, 100);
    out.Encodings = 1;
    TJpegRowEncoder encoder(w, h, out.Quality, prepared.Settings);
    const auto finish = [&] {
        out.Bytes = encoder.Finish();
        out.Written = bool(pipeline.Write);
        out.WrittenBytes = encoder.BytesSent();
    };
    if (pipeline.Write) {
        if (IPipelineObserver* observer = gObserver.load())
            encoder.SendTo([&pipeline, observer](const std::uint8_t* data, std::size_t size) {
                observer->Wrote(data, size);
                pipeline.Write(data, size);
            });
        else
            encoder.SendTo(pipeline.Write);
    }
    if (auto* threaded = dynamic_cast<TThreadedRows*>(&rows)) {
        // The bands the other thread made go to the encoder where they are.
        std::vector<const std::uint8_t*> borrowed(static_cast<std::size_t>(band));
        for (int y = 0; y < h;) {
            const int n = threaded->Borrow(borrowed.data(), std::min(band, h - y));
            encoder.Write(borrowed.data(), n);
            y += n;
        }
        finish();
        return out;
    }
    const std::size_t rowBytes = std::size_t(w) * 3;
    std::vector<std::uint8_t> buffer(CheckedMul(rowBytes, std::size_t(band)));
    std::vector<std::uint8_t*> pointers(static_cast<std::size_t>(band));
    for (int i = 0; i < band; ++i) pointers[std::size_t(i)] = buffer.data() + std::size_t(i) * rowBytes;
    for (int y = 0; y < h; y += band) {
        const int n = std::min(band, h - y);
        rows.Read(pointers.data(), n);
        encoder.Write(pointers.data(), n);
    }
    finish();
    return out;
}

}  // namespace

namespace {

TJpegOutputOptions OptionsNow(const TPipeline& pipeline) {
    TJpegOutputOptions options = pipeline.Output;
    if (pipeline.ReductionNow && options.Resize.Mode == TResizeMode::Percent)
        options.Resize.Percent = std::clamp(pipeline.ReductionNow(), 0, 100);
    return options;
}

// The held run from a source picture: scaled, prepared and encoded whole.
TJpegOutput EncodeHeld(const TPipeline& pipeline, TJpegOutputOptions options, const TPictureMetadata& metadata,
                       TBitmap owned, const TBitmap* picture, IPipelineObserver* observer) {
    TPreparedJpeg prepared;
    {
        const TBitmap& source = picture ? *picture : owned;
        if (observer) observer->Read(source.Width(), source.Height(), true, 0);
        TBitmap scaled = picture ? ScaledCopy(*picture, options.Resize, options.Resampler, pipeline.Rule)
                                 : ScalePicture(std::move(owned), options.Resize, options.Resampler, pipeline.Rule);
        prepared = PrepareScaledJpeg(std::move(scaled), metadata, options);
    }  // the source is not held while the picture is encoded
    if (pipeline.Scaled) pipeline.Scaled(prepared.Picture);
    if (pipeline.ScaledOnly) {
        TJpegOutput out;
        out.Width = prepared.Picture.Width();
        out.Height = prepared.Picture.Height();
        out.Warnings = std::move(prepared.Warnings);
        pipeline.ScaledOnly(std::move(prepared.Picture));
        return out;
    }
    if (pipeline.QualityNow) options.Quality = pipeline.QualityNow();
    TJpegOutput out = EncodePreparedJpeg(prepared, options);
    if (observer) observer->Encoded(out);
    return out;
}

// The whole picture read by the source's own reader.
TJpegOutput RunHeld(const TPipeline& pipeline, TJpegOutputOptions options, IPipelineObserver* observer) {
    TPictureMetadata metadata;
    TBitmap owned;
    const TBitmap* picture = nullptr;
    if (pipeline.Source.Kind == TPictureSource::TKind::Picture) {
        metadata = pipeline.Source.Metadata;
        const TGraphic& g = *pipeline.Source.Picture;
        const auto* bitmap = dynamic_cast<const TBitmap*>(&g);
        if (bitmap && bitmap->PixelFormat() == TPixelFormat::pf24bit) {
            picture = bitmap;  // read where it is: a copy would hold the same pixels
        } else {
            owned = TBitmap(g.Width(), g.Height(), TPixelFormat::pf24bit);
            owned.Assign(&g);
            if (owned.PixelFormat() != TPixelFormat::pf24bit) owned.SetPixelFormat(TPixelFormat::pf24bit);
        }
    } else {
        TOpenedPicture opened;
        owned = ReadSource(pipeline.Source, metadata, opened);
        if (pipeline.Loaded) pipeline.Loaded(opened);
        // A copied EXIF orientation becomes 1 only where the reader turned
        // the pixels upright; elsewhere it still describes them.
        options.Metadata.PixelsUpright = metadata.OrientationApplied;
    }
    return EncodeHeld(pipeline, std::move(options), metadata, std::move(owned), picture, observer);
}

// A file whose rows come in order: through in bands when the scale allows,
// else read whole from its rows. False when its reader gives no rows.
bool RunRows(const TPipeline& pipeline, const TJpegOutputOptions& given, IPipelineObserver* observer,
             TJpegOutput& out) {
    TPictureMetadata metadata;
    std::unique_ptr<IRowSource> rows = OpenRowSource(pipeline.Source.Path, pipeline.Source.Reader, metadata);
    if (!rows) return false;
    TJpegOutputOptions options = given;
    options.Metadata.PixelsUpright = metadata.OrientationApplied;
    const int band = pipeline.BandRows > 0 ? pipeline.BandRows : kDefaultBandRows;
    bool same = false;
    std::unique_ptr<IRowSource> scaled = ScaledRows(*rows, options, pipeline.Rule, band, same);
    const auto loaded = [&] {
        if (!pipeline.Loaded) return;
        TOpenedPicture opened;
        opened.Truncated = rows->Truncated();
        pipeline.Loaded(opened);
    };
    if (!scaled && !same) {
        TBitmap whole = ReadAllRows(*rows, band);
        loaded();
        out = EncodeHeld(pipeline, options, metadata, std::move(whole), nullptr, observer);
        return true;
    }
    if (observer) observer->Read(rows->Width(), rows->Height(), false, band);
    IRowSource& last = scaled ? *scaled : *rows;
    const bool colour = options.Metadata.Icc == TIccMode::Srgb ||
                        (options.Metadata.Icc == TIccMode::Auto && !metadata.Icc.empty());
    if (options.MaxBytes > 0 || options.MaxDistance > 0 || options.Measure || colour ||
        options.Encoder != TJpegEncoder::Standard) {
        // The searches encode several times, the distance compares the
        // pixels, the colour rule works on them, the smallest encoder on the
        // whole picture: the scaled picture is held, not the source.
        TBitmap picture = ReadAllRows(last, band);
        loaded();
        const TPreparedJpeg prepared = PrepareScaledJpeg(std::move(picture), metadata, options);
        out = EncodePreparedJpeg(prepared, options);
    } else if (pipeline.TwoThreads) {
        // A thread the system cannot start (an address-space or thread
        // limit) leaves the run on this one.
        std::unique_ptr<TThreadedRows> ahead;
        try {
            ahead = std::make_unique<TThreadedRows>(last, band, 4);
        } catch (const std::system_error&) {
        }
        out = ahead ? EncodeRows(*ahead, metadata, options, band, pipeline)
                    : EncodeRows(last, metadata, options, band, pipeline);
        loaded();
    } else {
        out = EncodeRows(last, metadata, options, band, pipeline);
        loaded();
    }
    if (observer) observer->Encoded(out);
    return true;
}

}  // namespace

std::uint64_t BandedRunMemory(const TPipeline& pipeline) {
    if (pipeline.Source.Kind != TPictureSource::TKind::File || pipeline.Scaled || pipeline.QualityNow ||
        pipeline.ScaledOnly)
        return 0;
    const TJpegOutputOptions options = OptionsNow(pipeline);
    int w = 0, h = 0;
    TPictureMetadata metadata;
    try {
        const std::unique_ptr<IRowSource> rows = OpenRowSource(pipeline.Source.Path, pipeline.Source.Reader, metadata);
        if (!rows) return 0;
        w = rows->Width();
        h = rows->Height();
    } catch (const std::exception&) {
        return 0;
    }
    const int band = pipeline.BandRows > 0 ? pipeline.BandRows : kDefaultBandRows;
    const TScalePlan plan = PlanScale(w, h, options, pipeline.Rule, band);
    if (plan.Kind == TScalePlan::TKind::Held) return 0;
    const std::uint64_t tw = plan.Kind == TScalePlan::TKind::Same ? std::uint64_t(w) : std::uint64_t(plan.Width);
    const std::uint64_t th = plan.Kind == TScalePlan::TKind::Same ? std::uint64_t(h) : std::uint64_t(plan.Height);
    const std::uint64_t sourceRow = std::uint64_t(w) * 3, targetRow = tw * 3;
    // The reader's own rows (a strip, a row of blocks, the inflate window)
    // and its band; the scale's window; the bands ahead of a second thread
    // and the encoder's row groups; the JPEG made, which a batch job holds
    // until it is written (two bytes a pixel covers the highest qualities
    // of noisy pictures); and a margin for the libraries' tables.
    std::uint64_t bytes = sourceRow * 64 + sourceRow * std::uint64_t(band + plan.WindowRows);
    bytes += targetRow * std::uint64_t(band) * (pipeline.TwoThreads ? 6 : 1) + targetRow * 48;
    const bool holdsScaled = options.MaxBytes > 0 || options.MaxDistance > 0 || options.Measure ||
                             options.Encoder != TJpegEncoder::Standard || options.Metadata.Icc == TIccMode::Srgb ||
                             (options.Metadata.Icc == TIccMode::Auto && !metadata.Icc.empty());
    // Held scaled picture: its rows and the prepared copy.
    if (holdsScaled) bytes += tw * th * 3 * 2;
    if (!pipeline.Write || holdsScaled) bytes += tw * th * 2;
    return bytes + (std::uint64_t(4) << 20);
}

TJpegOutput RunPipeline(const TPipeline& pipeline) {
    IPipelineObserver* const observer = gObserver.load();
    if (observer) observer->Started(pipeline);
    const TJpegOutputOptions options = OptionsNow(pipeline);
    // Hooks that see the scaled picture or set the quality after it need
    // the picture held.
    const bool hooks = pipeline.Scaled || pipeline.QualityNow || pipeline.ScaledOnly;
    if (pipeline.Source.Kind == TPictureSource::TKind::File && !hooks) {
        try {
            TJpegOutput out;
            if (RunRows(pipeline, options, observer, out)) return out;
        } catch (const ERowsNotStreamable&) {
            // Found out at the end of the file: made again from the whole picture.
        }
    }
    return RunHeld(pipeline, options, observer);
}

}  // namespace vx
