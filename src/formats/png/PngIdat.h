// The IDAT chunk: its reader decodes the image data of all consecutive IDAT
// chunks (inflating, unfiltering, Adam7) into the header chunk's image buffer.
#pragma once

#include <memory>
#include <string>

#include "formats/png/PngChunk.h"

namespace vx {

class TChunkIDAT : public TChunk {
    VX_PNG_CHUNK_CLASS(TChunkIDAT)
public:
    // Decodes the image data of this and every following IDAT chunk.
    bool LoadFromStream(TStream& stream, const std::string& name, std::uint32_t size) override;
    // Filters and compresses the image buffer into one or more IDAT chunks.
    bool SaveToStream(TStream& stream) override;
};

class TPNGObject;

// The rows of the image data of a non-interlaced picture of 8-bit RGB
// samples, one at a time, decoded as the IDAT reader's streaming path
// decodes them (inflated chunk by chunk, unfiltered, through the owner's
// gamma table) into 24-bit rows of blue, green, red: for a reader that holds
// rows, not the picture. The stream is after the first IDAT chunk's head;
// the first chunk is read on construction, the others as the rows need
// them. Errors are the IDAT reader's.
class TPngIdatRows {
public:
    TPngIdatRows(TPNGObject& owner, TStream& stream, const std::string& type, std::uint32_t size);
    ~TPngIdatRows();
    TPngIdatRows(const TPngIdatRows&) = delete;
    TPngIdatRows& operator=(const TPngIdatRows&) = delete;
    void Next(std::uint8_t* row);
    // The next row's samples as the file packs them, unfiltered (the
    // header's scan line bytes; valid until the next call).
    const std::uint8_t* NextSamples();

    struct TState;

private:
    std::unique_ptr<TState> s_;
};

// How the image data is inflated. The whole-buffer path reads the run of
// IDAT chunks at once and inflates it in one call into a buffer of the size
// the header gives; when it cannot be sure of the result (a stream that ends
// early or runs long, a damaged one, a preset dictionary, a check value that
// does not match) it hands over to the streaming path, which inflates chunk
// by chunk with zlib and reports what is wrong. Both give the same pixels
// for every file the streaming path reads. Tests and fuzz targets use
// pngStreaming to run the streaming path alone.
enum class TPngInflatePath { pngWholeBuffer, pngStreaming };
void SetPngInflatePath(TPngInflatePath path);
TPngInflatePath PngInflatePath();
// How many pictures the whole-buffer path has decoded since the start (the
// others went through the streaming path).
std::uint64_t PngWholeBufferDecodes();

}  // namespace vx
