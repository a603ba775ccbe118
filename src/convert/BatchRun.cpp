#include "convert/BatchRun.h"

#include <cmath>

#include "convert/ColourConversion.h"
#include "convert/Engine.h"
#include "convert/Pipeline.h"
#include "platform/FileInfo.h"
#include "platform/Jpeg.h"
#include "platform/Translation.h"

namespace vx {

namespace batchmsg {
const char* const ConfirmRun = VX_N("Voulez-vous vraiment convertir les images ?           ");
const char* const InvalidSource = VX_N("Le répertoire d' origine n' est pas valide !        ");
const char* const InvalidDestination = VX_N("Le répertoire de destination n' est pas valide !     ");
const char* const UnknownFormat = VX_N("Le format de l' image n' est pas reconnu !       ");
const char* const ChooseSourceTitle = VX_N("Sélectionner le répertoire d' origine");
const char* const ChooseDestinationTitle = VX_N("Sélectionner le répertoire de destination");
}  // namespace batchmsg

const char* const kDefaultDestinationName = "vignettes";


std::vector<std::uint8_t> EncodeBatchPicture(TBitmap& source, double factor, int quality) {
    TBitmap target;
    ResampleBitmap(source, target, factor);
    source = TBitmap();  // not needed while the JPEG is encoded
    return EncodeJpeg(target, quality);
}

// ---------------------------------------------------------------------------
// The run.

TConvertOutcome ConvertFile(IBatchHost& host, const std::string& fileName, int formatCode) {
    const std::string sourcePath = CollapseBackslashes(host.SourceFolder() + "/" + fileName);
    auto listed = [&] {
        host.AddStatusRow(fileName);
        host.ProcessEvents();
    };
    TPipeline pipeline;
    pipeline.Source = TPictureSource::FromFile(sourcePath, formatCode);
    pipeline.Rule = TScalingPath::Batch;
    pipeline.ReductionNow = [&] { return host.Reduction(); };
    pipeline.Scaled = [&](const TBitmap&) { listed(); };
    pipeline.QualityNow = [&] { return host.Quality(); };
    std::vector<std::uint8_t> jpeg;
    try {
        jpeg = RunPipeline(pipeline).Bytes;
    } catch (const EInvalidGraphic&) {
        // An unreadable file is listed but nothing is written for it: a black
        // picture under its output name could replace a good file.
        host.ShowMessage(batchmsg::UnknownFormat);
        listed();
        return TConvertOutcome::Unreadable;
    }
    TOutputOptions options;
    options.Flush = false;  // the run flushes the destination once, at its end
    WriteOutputFile(BatchOutputPath(host.DestinationFolder(), fileName), jpeg.data(), jpeg.size(), options);
    return TConvertOutcome::Converted;
}

TBatchSummary RunBatchConversion(IBatchHost& host) {
    host.BeginBusy();
    struct BusyGuard {
        IBatchHost& host;
        ~BusyGuard() { host.EndBusy(); }
    } guard{host};

    TBatchSummary summary;
    host.ClearStatus();
    if (!host.Confirm(batchmsg::ConfirmRun)) return summary;

    const std::string source = host.SourceFolder();
    if (const char* problem = PrepareBatchFolders(source, host.DestinationFolder())) {
        host.ShowMessage(problem);
        return summary;
    }
    summary.Started = true;
    // The files are written unflushed; their bytes reach the disk once, on
    // every way out of the run (an error that ends it included).
    struct FlushGuard {
        IBatchHost& host;
        ~FlushGuard() { FlushFileSystem(host.DestinationFolder()); }
    } flush{host};

    std::string name;
    TFolderEnumerator::Kind kind;
    int code = 0;
    // The number of files the run will convert, for the host's progress.
    int total = 0;
    for (TFolderEnumerator count(CollapseBackslashes(source + "/")); count.Next(name, kind);)
        if (ConvertibleFormat(name, code, host.AllFormats())) ++total;
    int number = 0;
    TFolderEnumerator entries(CollapseBackslashes(source + "/"));
    while (entries.Next(name, kind)) {
        if (!ConvertibleFormat(name, code, host.AllFormats())) {
            if (kind != TFolderEnumerator::Kind::Directory) ++summary.Skipped;
            continue;
        }
        if (number > 0 && host.StopRequested()) {
            summary.Stopped = true;
            break;
        }
        host.FileStarting(++number, std::max(total, number), name);
        if (ConvertFile(host, name, code) == TConvertOutcome::Converted) ++summary.Converted;
        else ++summary.Unreadable;
    }
    return summary;
}


}  // namespace vx
