#include "formats/gif/GifTypes.h"

#include "formats/gif/GifImage.h"

namespace vx {

namespace gifmsg {
const char* const PrematureEnd = "Premature end of data";
const char* const BadSignature = "Invalid GIF signature";
const char* const UnknownExtension = "Unknown extension type";
const char* const AppExtBlockSize = "Unsupported Application Extension block size";
const char* const InvalidData = "Invalid GIF data";
const char* const CircularTable = "Circular decoder table entry";
const char* const BadExtensionIntroducer = "Invalid extension introducer";
const char* const ExtensionMismatch = "Internal error: Extension Instance does not match Extension Label";
const char* const BadCodeSize = "Invalid LZW code size";
const char* const UnknownBlock = "Unknown GIF block type";
const char* const BadTrailer = "Invalid Image trailer";
const char* const ImageTooLarge = "Image exceeds Logical Screen size";
const char* const BitBufferUnderrun = "Decoder bit buffer under-run";
const char* const NoColorTable = "No global or local color table defined";
const char* const DIBOutOfMemory = "Failed to allocate memory for GIF DIB";
const char* const UnsupportedPixelFormat = "Unsupported PixelFormat";
const char* const InvalidDimensions = "Invalid image dimensions";
const char* const NoDIB = "Image has no DIB";
const char* const Loading = "Loading...";
const char* const Rendering = "Rendering...";
}  // namespace gifmsg

void TGIFItem::ReportWarning(int severity, const std::string& message) {
    if (image_) image_->ReportWarning(this, severity, message);
}

void TGIFItem::Charge(std::size_t bytes) const {
    if (image_) image_->Charge(bytes);
}

void TGIFList::ReportWarning(int severity, const std::string& message) {
    if (image_) image_->ReportWarning(this, severity, message);
}

}  // namespace vx
