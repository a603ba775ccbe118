// Pieces every class of the GIF model shares: the error class, the texts of
// its errors and warnings, and the bases of the model's parts.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Errors.h"

namespace vx {

// The reader's error class: unreadable GIF data.
class GIFException : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// Error and warning texts of the reader.
namespace gifmsg {
extern const char* const PrematureEnd;           // "Premature end of data"
extern const char* const BadSignature;           // "Invalid GIF signature"
extern const char* const UnknownExtension;       // "Unknown extension type"
extern const char* const AppExtBlockSize;        // "Unsupported Application Extension block size"
extern const char* const InvalidData;            // "Invalid GIF data"
extern const char* const CircularTable;          // "Circular decoder table entry"
extern const char* const BadExtensionIntroducer; // "Invalid extension introducer"
extern const char* const ExtensionMismatch;      // "Internal error: Extension Instance does not match Extension Label"
extern const char* const BadCodeSize;            // "Invalid LZW code size"
extern const char* const UnknownBlock;           // "Unknown GIF block type"
extern const char* const BadTrailer;             // "Invalid Image trailer"
extern const char* const ImageTooLarge;          // "Image exceeds Logical Screen size"
extern const char* const BitBufferUnderrun;      // "Decoder bit buffer under-run"
extern const char* const NoColorTable;           // "No global or local color table defined"
extern const char* const DIBOutOfMemory;         // "Failed to allocate memory for GIF DIB"
extern const char* const UnsupportedPixelFormat; // "Unsupported PixelFormat"
extern const char* const InvalidDimensions;      // "Invalid image dimensions"
extern const char* const NoDIB;                  // "Image has no DIB"
extern const char* const Loading;                // "Loading..."
extern const char* const Rendering;              // "Rendering..."
}  // namespace gifmsg

// Severity of every warning the reader reports.
constexpr int GIFWarningSeverity = 1;

class TGIFImage;
class TGIFHeader;
class TGIFSubImage;
class TGIFExtension;
class TStream;

// Common base of the parts of the model (items, lists, colour tables).
class TGIFPersistent {
public:
    virtual ~TGIFPersistent() = default;
};

// Base of the file's parts; knows the image that owns it.
class TGIFItem : public TGIFPersistent {
public:
    explicit TGIFItem(TGIFImage* image) : image_(image) {}

    // The GIF version the item needs: 1 for 87a, 2 for 89a.
    virtual int RequiredVersion() const { return 1; }
    // Passes a warning to the owning image.
    virtual void ReportWarning(int severity, const std::string& message);
    virtual void LoadFromStream(TStream& stream) = 0;

    TGIFImage* Image() const { return image_; }

protected:
    // Counts bytes the part keeps against the owning image's memory limit.
    void Charge(std::size_t bytes) const;
    TGIFImage* image_;
};

// Base of the model's lists; knows the owning image.
class TGIFList : public TGIFPersistent {
public:
    explicit TGIFList(TGIFImage* image) : image_(image) {}
    TGIFImage* Image() const { return image_; }
    virtual void ReportWarning(int severity, const std::string& message);

protected:
    TGIFImage* image_;
};

}  // namespace vx
