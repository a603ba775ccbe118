// The format registry of the program: every reader module's entries,
// registered in start-up order into the picture format lists of
// platform/PictureFormats.h.
#pragma once

#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/PictureFormats.h"

namespace vx {

// Registers every reader module in the program's start-up order (platform
// entries, JPEG, GIF, PCX, PNG, the reader family, HEIF/AVIF, WebP, JPEG XL,
// the OLE picture entry).
// Safe to call more than once.
void InitializeFormats();

// What opening a file by its content found beside the picture.
struct TOpenedPicture {
    // The format the contents are, when the ending said another ("PNG" for a
    // PNG saved as photo.jpg); "" when the ending's reader read the file.
    std::string ContentFormat;
    // The reader kept the part of a picture whose file ends inside its data.
    bool Truncated = false;
    // The warnings for the user, naming the file as name: "photo.jpg est en
    // réalité une image PNG", "photo.jpg : fichier JPEG tronqué".
    std::vector<std::string> Warnings(const std::string& name) const;
};

// Loads the file through the registry by its ending (LoadPictureFromFile).
// When that reader refuses the file and its first bytes are the signature of
// another registered format, the file is read by that format's reader
// instead (its error is raised when it fails too). The picture is left as
// it was when no reader reads the file.
TOpenedPicture OpenPictureFile(TPicture& picture, const std::string& fileName);

// The header probe with the same fallback (ProbePicture, then the content's
// reader); contentFormat receives the content's format name when it was used.
TPictureProbe ProbePictureFile(const std::string& fileName, std::string* contentFormat = nullptr);

}  // namespace vx
