// The batch conversion run: every picture of a source folder becomes a JPEG
// file in a destination folder, read by one of six fixed readers chosen by the
// file name's ending, scaled by a box-average resampler and encoded with the
// chosen quality. The run talks to its caller (the batch window or the CLI)
// through IBatchHost, which it asks afresh for the folders and the two
// settings at every file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/JpegOutput.h"
#include "convert/scale/Box.h"
#include "platform/Bitmap.h"

namespace vx {

// Texts of the run, with their trailing blanks.
namespace batchmsg {
extern const char* const ConfirmRun;          // "Voulez-vous vraiment convertir les images ?" + 11 blanks
extern const char* const InvalidSource;       // + 8 blanks
extern const char* const InvalidDestination;  // + 5 blanks
extern const char* const UnknownFormat;       // + 7 blanks
extern const char* const ChooseSourceTitle;
extern const char* const ChooseDestinationTitle;
}  // namespace batchmsg

// Name of the default destination below the source folder.
extern const char* const kDefaultDestinationName;  // "vignettes"

// Source format codes, in the order the endings are compared; bfRegistry is
// every other extension the format registry knows, read through it when the
// host asks for all formats.
enum TBatchFormat : int { bfBmp = 0, bfJpg = 1, bfGif = 2, bfPng = 3, bfPcx = 4, bfTga = 5, bfRegistry = 6 };

// Accepts a file name whose last four characters, upper-cased, are one of
// ".BMP", ".JPG", ".GIF", ".PNG", ".PCX", ".TGA" and gives its format code
// (photo.Jpg is code 1); every other name is refused (photo.jpeg too). With
// allFormats, a name whose extension the format registry knows (photo.jpeg,
// scan.TIFF) is accepted with bfRegistry as well; a name without an
// extension stays refused: in a folder it is a README rather than a picture.
// The registry must then be initialised (InitializeFormats).
bool ConvertibleFormat(const std::string& fileName, int& formatCode, bool allFormats = false);

// The name without its extension and without any other dot: everything
// before the last dot, dots removed. "my.photo.bmp" gives "myphoto"; a name
// without a dot gives "".
std::string StripExtension(const std::string& fileName);

// Removes doubled path separators ("/"): a leading pair (a network path) is
// kept, every other run of separators becomes one.
std::string CollapseBackslashes(const std::string& path);

// Reads a file with the reader of its format code into a 24-bit bitmap; the
// registry's reader gives the main window's working picture
// (MakeWorkingBitmap). The bitmap's Metadata holds the blocks the reader
// found. Unreadable picture data raises EInvalidGraphic
// (bitmap, JPEG and GIF readers, the registry's unknown extension); other
// failures raise their own error kinds.
TBitmap ReadBatchPicture(const std::string& path, int formatCode);

// Resamples and encodes one picture: the JPEG file's bytes. The source is
// emptied once it is resampled, so it is not held while the JPEG is encoded.
std::vector<std::uint8_t> EncodeBatchPicture(TBitmap& source, double factor, int quality);

// The output file of a source name in the destination folder.
std::string BatchOutputPath(const std::string& destinationFolder, const std::string& fileName);

// A directory exists under this name.
bool DirectoryExists(const std::string& path);

// The entries of a folder in the order the file system returns them, all
// kinds included (sub-folders, hidden entries, "." and "..").
class TFolderEnumerator {
public:
    // Raises EFOpenError when the folder cannot be read.
    explicit TFolderEnumerator(const std::string& folder);
    ~TFolderEnumerator();
    TFolderEnumerator(const TFolderEnumerator&) = delete;
    TFolderEnumerator& operator=(const TFolderEnumerator&) = delete;
    // The next entry's name; false when the enumeration is exhausted.
    bool Next(std::string& name);
    // The same with the entry's kind as the folder lists it; a symbolic
    // link to a folder is a Directory, any other link a Link.
    enum class Kind { File, Directory, Link, Other };
    bool Next(std::string& name, Kind& kind);

private:
    void* dir_ = nullptr;
};

// Checks that the source folder exists and creates the destination folder
// when it is missing (one level: its parent must exist). Returns null when
// both can be used, else the message to show (InvalidSource or
// InvalidDestination).
const char* PrepareBatchFolders(const std::string& source, const std::string& destination);

// What the run needs from its caller. The folders and settings are read
// afresh for every file, so a live window may change them during a run.
class IBatchHost {
public:
    virtual ~IBatchHost() = default;
    // Busy indicator for the whole run; EndBusy is called on every way out.
    virtual void BeginBusy() {}
    virtual void EndBusy() {}
    // Deletes every status row.
    virtual void ClearStatus() {}
    // Yes/No confirmation; true for Yes.
    virtual bool Confirm(const std::string& question) = 0;
    // A plain message box.
    virtual void ShowMessage(const std::string& text) = 0;
    // Appends a selected status row holding the file name.
    virtual void AddStatusRow(const std::string& fileName) = 0;
    // Lets the caller process its pending events once.
    virtual void ProcessEvents() {}
    virtual std::string SourceFolder() = 0;
    virtual std::string DestinationFolder() = 0;
    virtual int Quality() = 0;    // 0..100
    virtual int Reduction() = 0;  // percent, 0..100
    // Progress, for a host that shows it: file number (from 1) of total,
    // the files the run will convert, is about to be read.
    virtual void FileStarting(int /*number*/, int /*total*/, const std::string& /*fileName*/) {}
    // Asked before every file after the first: true ends the run there.
    virtual bool StopRequested() { return false; }
    // The user asked for every ending the format registry reads, beyond the
    // six fixed ones.
    virtual bool AllFormats() { return false; }
};

enum class TConvertOutcome { Converted, Unreadable };

// Converts one file of the source folder: read with the reader of its code
// (an invalid picture shows UnknownFormat and writes nothing), resample with
// the reduction read now, append the status row, let the host process its
// events, then encode with the quality read now and write the JPEG file
// atomically (an existing file is replaced). A new file is not flushed: the
// caller flushes the destination once its files are written
// (FlushFileSystem; RunBatchConversion does). Any other error propagates.
TConvertOutcome ConvertFile(IBatchHost& host, const std::string& fileName, int formatCode);

struct TBatchSummary {
    bool Started = false;  // confirmed and both folders valid
    int Converted = 0;
    int Unreadable = 0;
    int Skipped = 0;  // files whose ending no reader knows
    bool Stopped = false;  // the host asked to stop before the last file
};

// The whole run: busy indicator, status cleared, confirmation, source check,
// destination created when missing (one level), then every convertible entry
// of the source folder in enumeration order. An error other than an invalid
// picture ends the run and propagates to the caller, which shows it; the
// files written before it stay.
TBatchSummary RunBatchConversion(IBatchHost& host);

}  // namespace vx
