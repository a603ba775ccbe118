#include "formats/Registry.h"

#include "formats/FormatModules.h"
#include "formats/OleGraphic.h"
#include "platform/Jpeg.h"

namespace vx {

void InitializeFormats() {
    static bool done = false;
    if (done) return;
    done = true;
    FileFormats();  // the platform's own entries come first
    RegisterPictureFormat("jpeg", "Fichier image JPEG", TJPEGImage::StaticClass());
    RegisterPictureFormat("jpg", "Fichier image JPEG", TJPEGImage::StaticClass());
    RegisterGifReaderFormats();
    RegisterPcxCodecFormats();
    RegisterPngReaderFormats();
    RegisterReaderFamilyFormats();
    RegisterHeifReaderFormats();
    RegisterWebpReaderFormats();
    RegisterJxlReaderFormats();
    RegisterRawReaderFormats();
    RegisterJpeg2000ReaderFormats();
    // A name without an extension goes to the OLE picture loader, which on
    // this system reads any of the registered formats by content.
    RegisterPictureFormat("", "", TOleGraphic::StaticClass());
}

}  // namespace vx
