// Shared pieces of the fuzz targets: the limits a fuzzing run works under,
// the rule for what counts as a clean failure, and the work done on a
// picture that loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/Errors.h"
#include "platform/Graphics.h"

namespace vxfuzz {

// Picture buffer cap during fuzzing. The product's cap is far larger; a
// small one keeps each input fast and inside libFuzzer's -malloc_limit_mb,
// while the size checks it exercises are the same code.
constexpr std::size_t kFuzzPictureBytes = std::size_t(4) << 20;

// Registers the readers and lowers the picture cap; idempotent.
void Setup();

// Runs fn. An error of the program's own hierarchy (vx::Exception) is a
// clean failure and returns false; anything else (std::out_of_range,
// std::length_error, ...) is a fault and escapes, so the fuzzer reports it.
template <class F>
bool Clean(F&& fn) {
    try {
        std::forward<F>(fn)();
        return true;
    } catch (const vx::Exception&) {
        return false;
    }
}

// Ends the process with a message: a broken invariant is a finding.
[[noreturn]] void Fail(const std::string& what);

// What the program does with a loaded picture, on a small scale: reads its
// properties, stretch-draws it into a small bitmap, and writes it to memory.
// With roundTrip (classes whose writer writes their own format), what the
// class writes it must read back, and a second round keeps the size.
void Exercise(vx::TGraphic& graphic, bool roundTrip = false);

// Splits an input of the form "<ext>\n<bytes>" (ext at most 8 characters);
// without a newline in the first 9 bytes the extension is empty.
std::pair<std::string, std::size_t> SplitExtension(const std::uint8_t* data, std::size_t size);

}  // namespace vxfuzz
