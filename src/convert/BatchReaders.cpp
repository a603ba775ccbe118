#include "convert/BatchRun.h"

#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "convert/Engine.h"
#include "formats/gif/GifReader.h"
#include "formats/pcx/PcxCodec.h"
#include "formats/png/PngReader.h"
#include "formats/targa/TargaCodec.h"
#include "platform/FileInfo.h"
#include "platform/Jpeg.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx {

// ---------------------------------------------------------------------------
// The six readers of the run, chosen by the file name's ending. They are
// created by name rather than through the format registry, so a GIF, PCX or
// TGA file may be read here by another class than in the thumbnails.

namespace {

void To24BitInPlace(TBitmap& bitmap) {
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit) bitmap.SetPixelFormat(TPixelFormat::pf24bit);
}

void ReadBmp(const std::string& path, TBitmap& out) {
    out.LoadFromFile(path);
    To24BitInPlace(out);
}

// The JPEG reader's decoder, fed straight from the file: the decoded rows
// land in the bitmap the run works on, without the extra copy an assignment
// from a JPEG object would make.
void ReadJpg(const std::string& path, TBitmap& out) {
    std::vector<std::uint8_t> bytes;
    {
        TFileStream file(path, fmOpenRead | fmShareDenyWrite);
        try {
            bytes = ReadRemaining(file, MaxPictureBytes());
        } catch (const EReadError&) {
            throw EJPEG(JpegErrorMessage(JERR_INPUT_EOF));
        }
    }
    out = DecodeJpeg(bytes.data(), bytes.size());
}

// What the GIF object's bitmap assignment gives, the rendered image, taken
// over instead of copied. Transparent pixels keep the colour-table entry
// their index names: the rendered image is not masked.
void ReadGif(const std::string& path, TBitmap& out) {
    TGIFImage gif;
    gif.Options.FirstFrameOnly = true;  // the run converts the first frame only
    gif.LoadFromFile(path);
    if (!gif.TakeImageBitmap(out)) out.Clear();
}
// The PNG object's bitmap assignment draws the picture into a new bitmap and
// then copies that: three pictures in memory at once. The run takes the same
// pixels with less: an opaque true-colour image buffer is moved out as it is
// (drawing it at its own size is an exact copy), a picture the assignment
// would draw onto a white 24-bit bitmap is drawn onto one here, and only the
// paletted results go through the assignment.
void ReadPng(const std::string& path, TBitmap& out) {
    TPNGObject png;
    png.LoadFromFile(path);
    // The blocks the PNG reader found go with the pixels, whichever way they leave.
    struct CarryMetadata {
        TPNGObject& png;
        TBitmap& out;
        ~CarryMetadata() {
            if (out.Metadata.Empty()) out.Metadata = std::move(png.Metadata);
        }
    } carry{png, out};
    if (TChunkIHDR* h = png.Header(); h && h->HasImageData()) {
        const TPNGTransparencyMode mode = png.TransparencyMode();
        TBitmap& image = h->ImageData();
        if (mode == TPNGTransparencyMode::ptmNone && image.PixelFormat() == TPixelFormat::pf24bit &&
            image.Width() == int(h->Width) && image.Height() == int(h->Height)) {
            out = std::move(image);
            return;
        }
        const bool trueColour = h->BitDepth >= 8 && (h->ColorType == COLOR_GRAYSCALE || h->ColorType == COLOR_RGB);
        if (mode == TPNGTransparencyMode::ptmPartial || trueColour) {
            TBitmap drawn(int(h->Width), int(h->Height), TPixelFormat::pf24bit);
            png.Draw(drawn.Canvas(), TRect(0, 0, drawn.Width(), drawn.Height()));
            out = std::move(drawn);
            return;
        }
    }
    out.Assign(&png);
}
// What the PCX object's bitmap assignment gives (its bitmap, with the colour
// table read from the file), taken over instead of copied.
void ReadPcx(const std::string& path, TBitmap& out) {
    TPCXImage pcx;
    pcx.LoadFromFile(path);
    out = std::move(pcx.Bitmap());
    if (pcx.File().PalettePresent && !pcx.Palette().empty()) out.SetPalette(pcx.Palette());
}

// The TGA holder loads the file; its decoded image bitmap is the picture,
// taken as decoded (a 24-bit file stays 24 bits, without the 32-bit image and
// alpha bitmaps the holder would make for display). The image bitmap's fourth
// byte is not used: a 32-bit picture's colours are taken as they are, not
// composited with its alpha.
void ReadTga(const std::string& path, TBitmap& out) {
    TTargaImage tga;
    tga.LoadFromFile(path);
    out = tga.Targa().TakePicture();
    out.SetAlphaFormat(TAlphaFormat::afIgnored);
}

struct TBatchReader {
    const char* Ending;  // upper case, compared with the name's last four characters
    void (*Read)(const std::string& path, TBitmap& out);
};

// Index = format code.
constexpr TBatchReader kBatchReaders[] = {
    {".BMP", ReadBmp}, {".JPG", ReadJpg}, {".GIF", ReadGif},
    {".PNG", ReadPng}, {".PCX", ReadPcx}, {".TGA", ReadTga},
};
constexpr int kBatchReaderCount = int(sizeof kBatchReaders / sizeof kBatchReaders[0]);

}  // namespace

bool ConvertibleFormat(const std::string& fileName, int& formatCode, bool allFormats) {
    std::string tail = fileName.size() > 4 ? fileName.substr(fileName.size() - 4) : fileName;
    for (char& c : tail)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (int i = 0; i < kBatchReaderCount; ++i) {
        if (tail == kBatchReaders[i].Ending) {
            formatCode = i;
            return true;
        }
    }
    if (!allFormats) return false;
    const std::string ext = PictureExtension(fileName);
    if (!ext.empty() && FindReaderByExtension(ext)) {
        formatCode = bfRegistry;
        return true;
    }
    return false;
}

TBitmap ReadBatchPicture(const std::string& path, int formatCode) {
    TBitmap bitmap;
    if (formatCode == bfRegistry) {
        TPicture picture;
        picture.LoadFromFile(path);
        if (const TGraphic* g = picture.Graphic(); g && !g->Empty()) {
            bitmap = MakeWorkingBitmap(*g);
            bitmap.Metadata = g->Metadata;
        }
    } else if (formatCode >= 0 && formatCode < kBatchReaderCount) {
        kBatchReaders[formatCode].Read(path, bitmap);
    } else {
        throw Exception("No batch reader for format code " + std::to_string(formatCode));
    }
    // A file whose reader finds no picture at all (a GIF without an image,
    // a damaged header the reader tolerates) counts as unreadable: it would
    // otherwise become a 1 x 1 black JPEG under the output name.
    if (bitmap.Empty()) throw EInvalidGraphic(msg::InvalidBitmap);
    To24BitInPlace(bitmap);
    return bitmap;
}


}  // namespace vx
