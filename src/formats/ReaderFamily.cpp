#include "formats/FormatModules.h"
#include "formats/Registry.h"
#include "platform/Bitmap.h"

namespace vx {

// The reader family's extensions, in the order of its table; the bitmap
// class takes .rle and .dib.
void RegisterReaderFamilyFormats() {
    RegisterPictureFormat("rle", "Windows bitmap", TBitmap::StaticClass());
    RegisterPictureFormat("dib", "Windows bitmap", TBitmap::StaticClass());
}

}  // namespace vx
