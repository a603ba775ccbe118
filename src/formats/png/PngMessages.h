// Error classes of the PNG reader and their message texts. None of them is an
// invalid-picture error: callers that catch only that kind let them through to
// the application's error box.
#pragma once

#include <string>

#include "platform/Errors.h"

namespace vx {

namespace pngmsg {
extern const char* const InvalidFileHeader;
extern const char* const UnexpectedEnd;
extern const char* const IHDRNotFirst;
extern const char* const UnknownCriticalChunk;
extern const char* const InvalidCRC;
extern const char* const NoImageData;
extern const char* const InvalidIHDR;
extern const char* const SizeExceeds;
extern const char* const UnknownCompression;
extern const char* const UnknownInterlace;
extern const char* const InvalidPalette;
extern const char* const MissingMultipleIDAT;
extern const char* const ZLIBError;  // followed by the decompressor's description
extern const char* const OutMemory;
extern const char* const HeaderNotPresent;
extern const char* const UnknownPalEntry;
extern const char* const CannotAssignChunk;
extern const char* const InvalidNewSize;
}  // namespace pngmsg

// The description of a zlib result code as the decompression error shows it,
// e.g. "data error (-3)"; an unlisted code gives its number in brackets.
std::string ZlibResultDescription(int code);

// A message text followed, on a line of its own, by what exactly was
// refused: "...might be corrupted\r\n(colour type 2 with bit depth 4)".
std::string WithPngDetail(const char* text, const std::string& detail);

#define VX_PNG_ERROR(Cls, Text)                          \
    class Cls : public Exception {                       \
    public:                                              \
        Cls() : Exception(Text) {}                       \
        explicit Cls(std::string m) : Exception(std::move(m)) {} \
    };

VX_PNG_ERROR(EPNGInvalidFileHeader, pngmsg::InvalidFileHeader)
VX_PNG_ERROR(EPngUnexpectedEnd, pngmsg::UnexpectedEnd)
VX_PNG_ERROR(EPNGIHDRNotFirst, pngmsg::IHDRNotFirst)
VX_PNG_ERROR(EPNGUnknownCriticalChunk, pngmsg::UnknownCriticalChunk)
VX_PNG_ERROR(EPngInvalidCRC, pngmsg::InvalidCRC)
VX_PNG_ERROR(EPNGNoImageData, pngmsg::NoImageData)
VX_PNG_ERROR(EPngInvalidIHDR, pngmsg::InvalidIHDR)
VX_PNG_ERROR(EPNGSizeExceeds, pngmsg::SizeExceeds)
VX_PNG_ERROR(EPNGUnknownCompression, pngmsg::UnknownCompression)
VX_PNG_ERROR(EPNGUnknownInterlace, pngmsg::UnknownInterlace)
VX_PNG_ERROR(EPNGInvalidPalette, pngmsg::InvalidPalette)
VX_PNG_ERROR(EPNGMissingMultipleIDAT, pngmsg::MissingMultipleIDAT)
VX_PNG_ERROR(EPNGOutMemory, pngmsg::OutMemory)
VX_PNG_ERROR(EPNGHeaderNotPresent, pngmsg::HeaderNotPresent)
VX_PNG_ERROR(EPNGInvalidNewSize, pngmsg::InvalidNewSize)

#undef VX_PNG_ERROR

// Damaged compressed data; the message ends with the zlib result's description.
class EPNGZLIBError : public Exception {
public:
    explicit EPNGZLIBError(int zlibCode) : Exception(pngmsg::ZLIBError + ZlibResultDescription(zlibCode)) {}
};

// Palette lookups and chunk assignment; the message says which.
class EPngError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace vx
