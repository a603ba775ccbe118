// Helpers for hostile-file tests: damaged variants of a valid file, a load
// that reports how it ended, and the check that a failed load through the
// registry leaves the caller's picture as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Graphics.h"

namespace vxtest {

using Bytes = std::vector<std::uint8_t>;

// One damaged file and a name for the trace.
struct HostileCase {
    std::string name;
    Bytes bytes;
};

// The file cut at every offset below dense, then at about spread more
// offsets up to its end (the whole file excluded).
std::vector<HostileCase> Truncations(const Bytes& file, std::size_t dense = 64, std::size_t spread = 48);

// Each of the first count bytes set to 0x00, 0xFF, 0x7F and 0x80 in turn.
std::vector<HostileCase> HeaderFlips(const Bytes& file, std::size_t count);

// How one load ended. Errors outside the program's own hierarchy are not
// caught: they escape to the test, which then fails.
struct LoadOutcome {
    bool loaded = false;
    std::string errorType;  // typeid name of the error, empty when loaded
    std::string message;
    int width = 0;
    int height = 0;
};

// Loads bytes from a memory stream into a new instance of cls.
LoadOutcome LoadBytes(const vx::TGraphicClass& cls, const Bytes& bytes);

// Predicate for the error kinds a reader may raise.
using ErrorKind = std::function<bool(const vx::Exception&)>;
// The invalid-picture kind or the out-of-memory error.
bool InvalidOrOutOfMemory(const vx::Exception& e);
// Any error of the program's hierarchy except a stream read past the end,
// which a reader must turn into its own error.
bool AnyButReadError(const vx::Exception& e);

// Loads every case with cls: each must load, or fail with an error that kind
// accepts. A load that succeeds must give a picture of no negative size that
// converts to the 24-bit working picture.
void ExpectCleanLoads(const vx::TGraphicClass& cls, const std::vector<HostileCase>& cases, const ErrorKind& kind);

// Writes the bytes to a file with the extension and loads it with
// LoadPictureFromFile into a picture that holds a small bitmap. Returns true
// when the load succeeded; on failure expects the picture unchanged (the
// same graphic, the same pixels, no change signalled) and the error accepted
// by kind.
bool LoadThroughRegistryKeepsPicture(const std::string& extension, const Bytes& bytes, const ErrorKind& kind);

// Lowers the picture memory limit for the lifetime of the object, so that
// damaged headers declaring large pictures are refused or loaded quickly;
// the limit itself is tested at its real value elsewhere.
class PictureLimit {
public:
    explicit PictureLimit(std::size_t bytes);
    ~PictureLimit();
    PictureLimit(const PictureLimit&) = delete;
    PictureLimit& operator=(const PictureLimit&) = delete;

private:
    std::size_t saved_;
};

// When the environment names a folder in VX_KEEP_CASES, writes the bytes
// there (at most 64 KiB, one file per content, in a subfolder per ending)
// so that bench/hostile_bound.py can run every case the tests load through
// the command-line program. The ending is the registered one of the class
// (or of a class related to it); otherwise nothing is written.
void KeepCase(const vx::TGraphicClass& cls, const Bytes& bytes);
void KeepCase(const std::string& extension, const Bytes& bytes);

// A cheap deterministic byte pattern of n bytes.
Bytes Noise(std::size_t n, std::uint32_t seed);

}  // namespace vxtest
