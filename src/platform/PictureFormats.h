// The picture format lists: the ordered list of file formats (extension ->
// reader class), the clipboard format list, and the loads and header probes
// that go through them. The reader modules fill the lists at start-up
// (formats/Registry.h, InitializeFormats).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Graphics.h"

namespace vx {

struct TFileFormat {
    const TGraphicClass* GraphicClass;
    std::string Extension;  // lower case, without the dot
    std::string Description;
    int DescResID = 0;
};

// Appends one entry; the extension is stored in lower case. No duplicate check.
void RegisterPictureFormat(const std::string& extension, const std::string& description,
                           const TGraphicClass& cls);
// The class registered last for the extension (case-insensitive), or null.
const TGraphicClass* FindReaderByExtension(const std::string& extension);
// The class whose name equals name (case-sensitive), latest entry first, or null.
const TGraphicClass* FindReaderByClassName(const std::string& name);
// Removes every entry of cls or a class derived from it, from both lists.
void UnregisterReader(const TGraphicClass& cls);
void RegisterClipboardReader(std::uint16_t format, const TGraphicClass& cls);
const TGraphicClass* FindReaderByClipboardFormat(std::uint16_t format);

// The file-format list in registration order.
const std::vector<TFileFormat>& FileFormats();
struct TClipboardFormatEntry {
    std::uint16_t Format;
    const TGraphicClass* GraphicClass;
};
const std::vector<TClipboardFormatEntry>& ClipboardFormats();

// The extension of a file name as the registry sees it: the text after the
// last "." that follows the last path separator, in the name's own case;
// empty when there is none.
std::string PictureExtension(const std::string& fileName);

// Replaces the picture's graphic by the file's content. An unregistered
// extension raises EInvalidGraphic "Extension de fichier image inconnue (.%s)";
// a reader's failure propagates unchanged and leaves the picture as it was.
void LoadPictureFromFile(TPicture& picture, const std::string& fileName);
// What a file holds, from its header alone where its reader can tell
// (TGraphic::ReadInfo), else from a full load (HeaderOnly false).
struct TPictureProbe {
    const TGraphicClass* GraphicClass = nullptr;  // the reader of the file's extension
    std::string Description;                      // that reader's entry in the format list
    TPictureInfo Info;
    bool HeaderOnly = false;
};
// Raises what LoadPictureFromFile raises for the same file.
TPictureProbe ProbePicture(const std::string& fileName);
// The header part alone: a reader that cannot tell without decoding leaves
// HeaderOnly false and Info empty, and nothing is decoded (a caller that
// then loads the file decodes it once). Raises what opening the file and the
// header read raise.
TPictureProbe ProbePictureHeader(const std::string& fileName);

void LoadPictureFromClipboard(TPicture& picture, std::uint16_t format, const TClipboardData& data,
                              const TPalette& palette);

// Lower-cases text (UTF-8) as the system's locale-aware lower-casing does.
std::string LowerCase(const std::string& text);

}  // namespace vx
