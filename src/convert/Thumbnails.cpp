#include "convert/Thumbnails.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "formats/ReducedPictures.h"
#include "formats/Registry.h"
#include "platform/Canvas.h"
#include "platform/Graphics.h"
#include "platform/Jpeg.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx {

const char* const kScanExtensions = ".bmp.jpg.gif.pcx.png.tga";
const char* const kUnreadableTileText = "FEHLER";

std::string BatchScanExtensions() {
    std::string out = kScanExtensions;
    for (const TFileFormat& f : FileFormats()) {
        if (f.Extension.empty()) continue;
        const std::string ext = "." + f.Extension;
        // Whole entries are compared: ".tif" inside ".tiff" does not count.
        const std::string padded = out + ".";
        if (padded.find(ext + ".") == std::string::npos) out += ext;
    }
    return out;
}

bool ScanAccepts(const std::string& fileName, const std::string& extensions) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = LowerCase(fileName.substr(dot));
    return extensions.find(ext) != std::string::npos;
}

std::vector<std::string> ScanFolder(const std::string& folderWithSeparator, const std::string& extensions) {
    std::vector<std::string> paths;
    DIR* dir = ::opendir(folderWithSeparator.empty() ? "." : folderWithSeparator.c_str());
    if (!dir) return paths;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const std::string path = folderWithSeparator + name;
        // The directory test follows links, as the folder's own listing shows them.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (ScanAccepts(name, extensions)) paths.push_back(path);
    }
    ::closedir(dir);
    return paths;
}

TThumbnailGrid ThumbnailGrid(int clientWidth, int count) {
    TThumbnailGrid g;
    if (count <= 0) return g;
    g.Cols = std::max(1, (clientWidth - kThumbnailGap) / kThumbnailPitch);
    if (count < g.Cols) g.Cols = count;
    g.Rows = count / g.Cols + (count % g.Cols > 0 ? 1 : 0);
    return g;
}

TPoint ThumbnailCell(int index, int cols) {
    if (cols < 1) cols = 1;
    return {kThumbnailPitch * (index % cols) + kThumbnailGap, kThumbnailPitch * (index / cols) + kThumbnailGap};
}

TSize ThumbnailBitmapSize(int width, int height, int size) {
    TSize s;
    if (width <= 0 || height <= 0) return s;
    if (width > height) {
        s.cx = size - 2;
        s.cy = int(std::trunc(double(size) * (double(height) / double(width)))) - 2;
    } else {
        s.cy = size - 2;
        s.cx = int(std::trunc(double(size) * (double(width) / double(height)))) - 2;
    }
    // A picture more than about 33 times longer than wide keeps a one-pixel short side.
    s.cx = std::max(1, s.cx);
    s.cy = std::max(1, s.cy);
    return s;
}

TPoint ThumbnailOffset(TSize bitmap, int size) {
    return {(size - bitmap.cx) / 2, (size - bitmap.cy) / 2};
}

namespace {

// The scaled picture of a tile: the graphic stretch-drawn over the back
// colour into the size the picture's own width and height give.
void DrawScaled(TThumbnailPicture& out, TGraphic& g, int width, int height, int size, TColor backColour) {
    const TSize s = ThumbnailBitmapSize(width, height, size);
    out.Bitmap.SetSize(s.cx, s.cy);
    TCanvas& c = out.Bitmap.Canvas();
    c.Brush.Color = backColour;
    c.Brush.Style = TBrushStyle::bsSolid;
    c.FillRect(TRect(0, 0, s.cx, s.cy));
    c.StretchDraw(TRect(0, 0, s.cx, s.cy), g);
}

bool IsJpegReader(const TGraphicClass* cls) { return cls && cls->InheritsFrom(&TJPEGImage::StaticClass()); }

// A JPEG is decoded at the largest of libjpeg's reductions (1/2 to 1/8) whose
// picture still covers the tile's bitmap, then stretched as any picture is;
// the tile's size comes from the full picture's header. Thumbnails are shown
// and never saved, so the few levels the reduced decode differs by are ours
// to choose, and a 24-megapixel photo decodes at 1/8 of its pixels.
TThumbnailPicture LoadJpegThumbnail(const std::string& path, int size, TColor backColour) {
    TThumbnailPicture out;
    std::vector<std::uint8_t> bytes;
    {
        TFileStream file(path, fmOpenRead | fmShareDenyWrite);
        bytes = ReadRemaining(file, MaxPictureBytes());
    }
    TPictureInfo info;
    {
        TMemoryStream header(bytes.data(), bytes.size());
        TJPEGImage reader;
        if (!reader.ReadInfo(header, info)) throw EInvalidGraphic("JPEG");
    }
    if (info.Width <= 0 || info.Height <= 0) {
        out.State = TThumbnailPicture::TState::Blank;
        return out;
    }
    const TSize target = ThumbnailBitmapSize(info.Width, info.Height, size);
    TBitmap reduced = DecodeJpegScaled(bytes.data(), bytes.size(), target.cx, target.cy);
    bytes = {};
    DrawScaled(out, reduced, info.Width, info.Height, size, backColour);
    out.State = TThumbnailPicture::TState::Picture;
    return out;
}

}  // namespace

TThumbnailPicture LoadThumbnailPicture(const std::string& path, int size, TColor backColour) {
    if (IsJpegReader(FindReaderByExtension(PictureExtension(path)))) {
        try {
            return LoadJpegThumbnail(path, size, backColour);
        } catch (...) {
            // Any failure only marks the file as unreadable, as below.
            return TThumbnailPicture{};
        }
    }
    TThumbnailPicture out;
    // RAW files from their embedded preview, JPEG 2000 at a lower
    // resolution: decoded at least as large as the tile's picture.
    if (HasReducedDecode(path)) {
        try {
            TBitmap reduced;
            LoadReducedPicture(path, size - 2, size - 2, reduced);
            if (reduced.Width() <= 0 || reduced.Height() <= 0) {
                out.State = TThumbnailPicture::TState::Blank;
                return out;
            }
            DrawScaled(out, reduced, reduced.Width(), reduced.Height(), size, backColour);
        } catch (...) {
            return TThumbnailPicture{};
        }
        out.State = TThumbnailPicture::TState::Picture;
        return out;
    }
    TPicture picture;
    try {
        picture.LoadFromFile(path);
    } catch (...) {
        // Any failure of the load only marks the file as unreadable.
        return out;
    }
    TGraphic* g = picture.Graphic();
    if (!g || g->Width() <= 0 || g->Height() <= 0) {
        out.State = TThumbnailPicture::TState::Blank;
        return out;
    }
    try {
        DrawScaled(out, *g, g->Width(), g->Height(), size, backColour);
    } catch (...) {
        out.Bitmap = TBitmap();
        return out;
    }
    out.State = TThumbnailPicture::TState::Picture;
    return out;
}

bool DrawThumbnailTile(const TThumbnailPicture& picture, int size, TBitmap& tile, TColor frameColour,
                       TColor backColour) {
    if (picture.State == TThumbnailPicture::TState::Blank) return false;
    tile.SetPixelFormat(TPixelFormat::pf24bit);
    tile.SetSize(size, size);
    TCanvas& t = tile.Canvas();
    t.Font.Color = clRed;
    t.Pen.Color = frameColour;
    t.Pen.Style = TPenStyle::psSolid;
    t.Pen.Width = 1;
    t.Brush.Color = backColour;
    t.Brush.Style = TBrushStyle::bsSolid;
    t.Rectangle(TRect(0, 0, size, size));
    if (picture.State == TThumbnailPicture::TState::Picture) {
        const TBitmap& scaled = picture.Bitmap;
        const TPoint at = ThumbnailOffset(TSize{scaled.Width(), scaled.Height()}, size);
        t.StretchBitmap(TRect(at.X, at.Y, at.X + scaled.Width(), at.Y + scaled.Height()), scaled);
    } else {
        const int w = t.TextWidth(kUnreadableTileText), h = t.TextHeight(kUnreadableTileText);
        t.Brush.Style = TBrushStyle::bsClear;
        t.TextOut((size - w) / 2, (size - h) / 2, kUnreadableTileText);
        t.Brush.Style = TBrushStyle::bsSolid;
    }
    return true;
}

bool BuildThumbnail(const std::string& path, int size, TBitmap& tile, TColor frameColour, TColor backColour) {
    return DrawThumbnailTile(LoadThumbnailPicture(path, size, backColour), size, tile, frameColour, backColour);
}

}  // namespace vx
