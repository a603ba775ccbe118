// Helpers shared by the tests: temporary folders, file bytes, test pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bitmap.h"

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

}  // namespace vxtest
