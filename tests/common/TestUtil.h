// Helpers shared by the tests: temporary folders, file bytes, test pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Errors.h"

namespace vxtest {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The bytes of a file; raises std::runtime_error naming it when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool FileExists(const std::string& path);
// Names of the entries of a folder, sorted; raises naming a missing folder.
std::vector<std::string> ListDir(const std::string& path);

// A 24-bit picture with a smooth, photo-like pattern (deterministic).
vx::TBitmap PatternBitmap(int width, int height);

// Runs a program with arguments; returns its exit status and fills the outputs.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr);

// Little-endian 16- and 32-bit values appended to crafted file bytes.
void AppendU16LE(std::vector<std::uint8_t>& b, unsigned v);
void AppendU32LE(std::vector<std::uint8_t>& b, std::uint32_t v);

// Same size and the same 24-bit pixels.
bool SamePixels(const vx::TBitmap& a, const vx::TBitmap& b);

// The message of the error the call raises, its kind named for the
// invalid-picture and stream errors ("invalid-graphic error: ...", "stream
// error: ..."), the bare message for other errors of the program's
// hierarchy, and "no error" when the call succeeds.
template <typename F>
std::string GeneralErrorOf(F&& f) {
    try {
        f();
    } catch (const vx::EInvalidGraphic& e) {
        return std::string("invalid-graphic error: ") + e.what();
    } catch (const vx::EStreamError& e) {
        return std::string("stream error: ") + e.what();
    } catch (const vx::Exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace vxtest
