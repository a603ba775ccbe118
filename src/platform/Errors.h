// Exception classes of the imaging core. Every error carries the message the
// user sees in the error box; the class tells callers what kind of failure it is
// (a caller that may meet a non-picture file catches EInvalidGraphic only).
#pragma once

#include <cstdint>

#include <stdexcept>
#include <string>

#include "platform/Translation.h"

namespace vx {

class Exception : public std::exception {
public:
    // A message that is one of the program's texts (a constant or a literal
    // marked VX_N) is kept in the language the command line chose.
    explicit Exception(std::string message) : message_(Tr(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const { return message_; }

private:
    std::string message_;
};

// The silent abort: unwinds a command without showing anything.
class EAbort : public Exception {
public:
    EAbort() : Exception("Opération abandonnée") {}
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory();
    explicit EOutOfMemory(std::string message) : Exception(std::move(message)) {}
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EReadError : public EStreamError {
public:
    EReadError();
    using EStreamError::EStreamError;
    // The data ends before what a read asks for: the file is truncated at
    // position, where count bytes were wanted and available were left.
    static EReadError Truncated(std::uint64_t position, std::uint64_t count, std::uint64_t available);
};

class EWriteError : public EStreamError {
public:
    EWriteError();
    using EStreamError::EStreamError;
};

// A file or folder that could not be opened or created. The message is
// the program's own; the system's reason (an errno value, 0 when none was
// given) travels beside it, for the command line to add to its line.
class EFileStreamError : public EStreamError {
public:
    using EStreamError::EStreamError;
    EFileStreamError(const std::string& message, int systemError) : EStreamError(message), systemError_(systemError) {}
    int SystemError() const { return systemError_; }

private:
    int systemError_ = 0;
};

class EFCreateError : public EFileStreamError {
public:
    explicit EFCreateError(const std::string& fileName, int systemError = 0);
};

class EFOpenError : public EFileStreamError {
public:
    explicit EFOpenError(const std::string& fileName, int systemError = 0);
};

// The system's reason for an errno value in French ("aucun fichier ou
// dossier de ce type"), in the C library's words for codes without one of
// ours; "" for 0.
std::string SystemErrorText(int systemError);

// Unreadable picture data, or a picture kind the registry does not know.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// An operation a graphic cannot perform in its current state.
class EInvalidGraphicOperation : public Exception {
public:
    using Exception::Exception;
};

// Messages of the platform, in French as the user interface is.
namespace msg {
extern const char* const ReadError;        // stream read past its end
extern const char* const WriteError;       // stream write failed
extern const char* const OutOfMemory;
extern const char* const FCreateError;     // with %s
extern const char* const FOpenError;       // with %s
extern const char* const UnknownExtension; // with %s
extern const char* const UnknownClipboardFormat;
extern const char* const InvalidBitmap;
extern const char* const AssignError;      // with two %s
extern const char* const ScanLineIndex;
extern const char* const InvalidPixelFormat;
extern const char* const JpegError;        // with %d
}  // namespace msg

// Replaces each %s (and %d) in order by the given arguments.
std::string FormatMessage(const char* pattern, const std::string& a1 = {}, const std::string& a2 = {});

}  // namespace vx
