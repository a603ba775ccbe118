// Pieces shared by the readers over outside decoding libraries (HEIF/AVIF,
// WebP, JPEG XL): the whole input held in memory, the picture limit checked
// from the header's size, the bitmap the pixels land in, and the library's
// error turned into the program's invalid-picture error.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/Streams.h"

namespace vx::libreader {

// The stream's bytes from its position to its end, refused past the picture
// limit. An empty or unreadable stream raises EInvalidGraphic "<format> :
// fichier vide" / the read error's text.
std::vector<std::uint8_t> ReadInput(TStream& stream, const std::string& format);

// "Erreur <format> : <message>", the error a library's refusal becomes.
[[noreturn]] void Fail(const std::string& format, const std::string& message);

// "Erreur <format> : <message> (<library's text>)": our sentence, then the
// library's own words in parentheses (left out when it gave none).
[[noreturn]] void Fail(const std::string& format, const std::string& message, const std::string& libraryText);

// Runs fn, the whole use of one library for one picture, so that nothing
// but the program's own errors leaves it: the program's errors pass as
// they are, a library's failed allocation (std::bad_alloc, or a
// std::system_error for resources, such as a thread it could not start)
// becomes EOutOfMemory, so that the batch's fall-back to one job runs, and
// any other exception becomes "Erreur <format> : erreur interne de la
// bibliothèque (<what>)".
template <class F>
decltype(auto) Guard(const std::string& format, F&& fn) {
    try {
        return fn();
    } catch (const Exception&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::not_enough_memory || e.code() == std::errc::resource_unavailable_try_again)
            throw EOutOfMemory();
        Fail(format, "erreur interne de la bibliothèque", e.what());
    } catch (const std::exception& e) {
        Fail(format, "erreur interne de la bibliothèque", e.what());
    } catch (...) {
        Fail(format, "erreur interne de la bibliothèque");
    }
}

// Refuses a picture of width x height the program cannot hold: a side of 0
// or beyond the bitmap's range raises EInvalidGraphic, a pixel buffer over
// the picture limit EOutOfMemory. Called with the header's size, before any
// pixel is decoded.
void CheckPictureSize(const std::string& format, std::uint64_t width, std::uint64_t height, bool alpha);

// Sizes the bitmap for the decoded pixels: 24 bits, or 32 bits whose fourth
// byte is the file's alpha (composited over white when the picture becomes
// 24-bit).
void PrepareBitmap(TBitmap& bitmap, int width, int height, bool alpha, bool premultiplied = false);

// Fills info from a header: the upright size for the orientation (5..8
// swap the sides), 24 or 32 bits as the load gives.
void FillInfo(TPictureInfo& info, int width, int height, bool alpha, bool swapSides);

}  // namespace vx::libreader
