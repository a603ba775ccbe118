// One conversion as one value: where the picture comes from, how it is
// scaled and turned, what colour and metadata go with it and how it is
// encoded. RunPipeline is the one function every host calls to make JPEG
// bytes: the main window's Save and its size estimate and maximum-size
// save, `veloximag-cli convert`, and the batch run of both programs. The
// host writes the bytes it gets back its own way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/JpegOutput.h"
#include "formats/Registry.h"
#include "platform/Bitmap.h"
#include "platform/Graphics.h"

namespace vx {

// A file read through the format lists (what the main window opens and
// `convert` reads), rather than by one of the batch run's readers.
constexpr int kReaderLists = -1;

struct TPictureSource {
    enum class TKind { File, StandardInput, Picture };
    TKind Kind = TKind::File;
    std::string Path;          // File
    int Reader = kReaderLists;  // File: kReaderLists or a batch format code (ConvertibleFormat)
    // Picture: the main window's working picture, read in place and never
    // changed; any graphic, taken as a 24-bit copy when it is not one.
    const TGraphic* Picture = nullptr;
    TPictureMetadata Metadata;  // Picture: the blocks of the file it was opened from

    static TPictureSource FromFile(std::string path, int reader = kReaderLists);
    static TPictureSource FromStandardInput();
    static TPictureSource FromPicture(const TGraphic& picture);
};

// Orientation: the readers turn a picture upright by its EXIF orientation
// when AutoOrient() is on (the command line's --no-auto-orient turns it
// off); a copied EXIF block then says 1 where the reader turned the pixels.
// The scale is Output.Resize with Output.Resampler under the Rule's
// percentage rule; colour conversion and metadata are Output.Metadata; the
// encoder settings are the rest of Output.
struct TPipeline {
    TPictureSource Source;
    TScalingPath Rule = TScalingPath::Convert;
    TJpegOutputOptions Output;

    // Settings a host gives at a given moment rather than up front (the
    // batch window reads its sliders at these two points of every file).
    std::function<int()> ReductionNow;  // percent (clamped to 0..100), read before scaling, Percent mode
    std::function<int()> QualityNow;    // read before encoding
    // Called with the scaled picture before it is encoded (the window shows
    // it; the batch window lists the file), also when it is empty.
    std::function<void(const TBitmap& scaled)> Scaled;
    // When set, the run ends once the picture is scaled: nothing is encoded,
    // the scaled picture (after Scaled) is given up to this hook and the
    // output has its size but no bytes (the main window's Convert button,
    // which shows the picture and encodes it later).
    std::function<void(TBitmap&& scaled)> ScaledOnly;
    // Called once the source is read (a file in bands: once its last row
    // is) with what the load noticed: contents of another format than the
    // ending's, a picture whose file is cut short. Not for the working picture.
    std::function<void(const TOpenedPicture&)> Loaded;

    // When set, a run that flows in bands and encodes once sends its bytes
    // here as they are made instead of holding them (TJpegOutput::Written
    // says it did); every other run returns its bytes as without it. A run
    // that fails, or is made again held, may have sent part of a file first.
    // Must not throw.
    std::function<void(const std::uint8_t* data, std::size_t size)> Write;

    // Rows per band where the picture flows in bands (0: kDefaultBandRows).
    // Every band height gives the same bytes.
    int BandRows = 0;
    // Decoding and scaling on a second thread, a few bands ahead of the
    // encoder (a single picture on an otherwise idle machine); off, the
    // run stays on the calling thread (a batch job).
    bool TwoThreads = false;
};

// Reads, scales, converts and encodes. A file whose reader gives its rows
// in order (a JPEG of one scan, a raw Netpbm map) with a scale that works
// on a few rows (the stretch, the batch run's box average) flows through in
// bands: memory for the bands and the encoder, not for the picture, so the
// picture limit does not apply to it. Anything else is held whole: hooks
// that see the scaled picture or set the quality after it, a size target or
// a conversion to sRGB (the scaled picture is held), turned or interlaced
// pictures, the area and Lanczos-3 resamplers (the source is held), and
// every source but a file. A source that gives no pixels
// raises what its reader raises (the batch readers: EInvalidGraphic); an
// empty result raises Exception(EmptyConversionMessage); a size target
// that no quality reaches raises ETargetSizeError.
TJpegOutput RunPipeline(const TPipeline& pipeline);

// What a run that flows in bands holds at its peak, in bytes (its bands, its
// scale's window, the encoder and, unless sent to Write, the JPEG made);
// 0 when the run holds the whole picture (or its file cannot be judged).
// Opens the file's row reader to read its header.
std::uint64_t BandedRunMemory(const TPipeline& pipeline);

// The working picture of a file read through the format lists, or of the
// bytes on standard input ("-"), with the metadata its reader found.
// A file whose contents are another format than its ending is read by that
// format's reader (OpenPictureFile); opened receives what the load noticed.
TBitmap ReadWorkingPicture(const std::string& fileName, TPictureMetadata* metadata = nullptr,
                           TOpenedPicture* opened = nullptr);

// Sees every pipeline run of the process: tests check that each host goes
// through RunPipeline, tools may count. Calls come from the thread that runs
// the pipeline (several at once in a parallel batch).
class IPipelineObserver {
public:
    virtual ~IPipelineObserver() = default;
    virtual void Started(const TPipeline&) {}
    // The source's picture size before scaling; whole: the picture is held,
    // otherwise it flows in bands of bandRows rows.
    virtual void Read(int /*width*/, int /*height*/, bool /*whole*/, int /*bandRows*/) {}
    virtual void Encoded(const TJpegOutput&) {}
    // Bytes a run sent to the pipeline's Write (before Encoded).
    virtual void Wrote(const std::uint8_t* /*data*/, std::size_t /*size*/) {}
};
// Installs the observer (null removes it); returns the previous one.
IPipelineObserver* SetPipelineObserver(IPipelineObserver* observer);

}  // namespace vx
