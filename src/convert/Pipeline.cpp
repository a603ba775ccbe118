#include "convert/Pipeline.h"

#include <unistd.h>

#include <algorithm>

#include "convert/BatchRun.h"
#include "convert/Engine.h"
#include "convert/scale/Scale.h"
#include "formats/OleGraphic.h"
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
    s.Path = "-";
    return s;
}

TPictureSource TPictureSource::FromPicture(const TGraphic& picture) {
    TPictureSource s;
    s.Kind = TKind::Picture;
    s.Picture = &picture;
    return s;
}

TBitmap ReadWorkingPicture(const std::string& fileName, TPictureMetadata* metadata) {
    if (fileName == "-") {
        TOleGraphic graphic;
        TMemoryStream in(ReadDescriptor(STDIN_FILENO, MaxPictureBytes()));
        graphic.LoadFromStream(in);
        if (metadata) *metadata = graphic.Inner()->Metadata;
        return MakeWorkingBitmap(*graphic.Inner());
    }
    TPicture picture;
    picture.LoadFromFile(fileName);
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
TBitmap ReadSource(const TPictureSource& source, TPictureMetadata& metadata) {
    if (source.Kind == TPictureSource::TKind::StandardInput) return ReadWorkingPicture("-", &metadata);
    if (source.Reader == kReaderLists) return ReadWorkingPicture(source.Path, &metadata);
    TBitmap picture = ReadBatchPicture(source.Path, source.Reader);
    metadata = std::move(picture.Metadata);
    return picture;
}

}  // namespace

IPipelineObserver* SetPipelineObserver(IPipelineObserver* observer) { return gObserver.exchange(observer); }

TJpegOutput RunPipeline(const TPipeline& pipeline) {
    IPipelineObserver* const observer = gObserver.load();
    if (observer) observer->Started(pipeline);
    TJpegOutputOptions options = pipeline.Output;
    TPictureMetadata metadata;
    TPreparedJpeg prepared;
    {
        TBitmap owned;
        const TBitmap* picture = nullptr;
        if (pipeline.Source.Kind == TPictureSource::TKind::Picture) {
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
            owned = ReadSource(pipeline.Source, metadata);
            // A copied EXIF orientation becomes 1 only where the reader turned
            // the pixels upright; elsewhere it still describes them.
            options.Metadata.PixelsUpright = metadata.OrientationApplied;
        }
        if (pipeline.ReductionNow && options.Resize.Mode == TResizeMode::Percent)
            options.Resize.Percent = std::clamp(pipeline.ReductionNow(), 0, 100);
        const TBitmap& read = picture ? *picture : owned;
        if (observer) observer->Read(read.Width(), read.Height());
        TBitmap scaled = picture ? ScaledCopy(*picture, options.Resize, options.Resampler, pipeline.Rule)
                                 : ScalePicture(std::move(owned), options.Resize, options.Resampler, pipeline.Rule);
        prepared = PrepareScaledJpeg(std::move(scaled), metadata, options);
    }  // the source is not held while the picture is encoded
    if (pipeline.Scaled) pipeline.Scaled(prepared.Picture);
    if (pipeline.QualityNow) options.Quality = pipeline.QualityNow();
    TJpegOutput out = EncodePreparedJpeg(prepared, options);
    if (observer) observer->Encoded(out);
    return out;
}

}  // namespace vx
