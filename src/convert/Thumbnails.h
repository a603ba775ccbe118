// The batch window's thumbnail browser without any GUI: the folder scan, the
// grid geometry and the drawing of one tile.
#pragma once

#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Types.h"

namespace vx {

constexpr int kThumbnailSize = 67;  // square tile
constexpr int kThumbnailGap = 3;
constexpr int kThumbnailPitch = kThumbnailSize + kThumbnailGap;

// The extensions the scan accepts, tested as a substring.
extern const char* const kScanExtensions;  // ".bmp.jpg.gif.pcx.png.tga"
// What the batch window scans: kScanExtensions followed by every other
// extension of the format registry (".jpeg.tif.tiff..."), so the window lists
// every file the batch run converts. The registry must be initialised.
std::string BatchScanExtensions();
// The word written on the tile of an unreadable file.
extern const char* const kUnreadableTileText;  // "FEHLER"

// A file name is kept when its lower-cased extension (from the last dot, dot
// included) occurs inside extensions; a name without a dot never is. So
// ".JPG" and also ".pc" or ".g" pass, ".jpeg" does not.
bool ScanAccepts(const std::string& fileName, const std::string& extensions);

// The files (not sub-folders) of a folder that ScanAccepts keeps, as
// folderWithSeparator + name, in the order the file system returns them.
// A folder that cannot be read gives an empty list.
std::vector<std::string> ScanFolder(const std::string& folderWithSeparator, const std::string& extensions);

// Columns and rows of the grid for count tiles in a box of clientWidth:
// as many 70-pixel columns as fit after the 3-pixel margin (at least one),
// no more columns than tiles.
struct TThumbnailGrid {
    int Cols = 0;
    int Rows = 0;
};
TThumbnailGrid ThumbnailGrid(int clientWidth, int count);

// Top-left corner of tile index in a grid of cols columns, filled row by row.
TPoint ThumbnailCell(int index, int cols);

// Size of the scaled picture inside a tile: the long side Size - 2, the
// other trunc(Size * ratio) - 2 (100 x 100 gives 65 x 65, 300 x 100 gives
// 65 x 20 for Size 67); a side that would be below one pixel is one pixel.
TSize ThumbnailBitmapSize(int width, int height, int size);
// Where that picture sits in the tile: centred, (Size - w) div 2.
TPoint ThumbnailOffset(TSize bitmap, int size);

// The picture of one tile: the file loaded through the format registry and
// stretch-drawn to ThumbnailBitmapSize on backColour; a JPEG is decoded at
// the largest of libjpeg's reductions that still covers that size. Safe to
// run on worker threads (a metafile's text goes through the thread-safe
// core renderer), so a window can build many at once.
struct TThumbnailPicture {
    enum class TState {
        Unreadable,  // any error of the load or the drawing
        Blank,       // a readable picture of no pixels
        Picture,     // Bitmap holds the scaled picture
    };
    TState State = TState::Unreadable;
    TBitmap Bitmap;
};
TThumbnailPicture LoadThumbnailPicture(const std::string& path, int size, TColor backColour);

// Draws a tile (Size x Size, 24 bits) for a loaded picture: a one-pixel frame
// in frameColour filled with backColour, then the picture centred, or the
// word "FEHLER" in red, centred, for an unreadable file. A blank picture
// leaves the tile untouched and returns false; otherwise true.
bool DrawThumbnailTile(const TThumbnailPicture& picture, int size, TBitmap& tile, TColor frameColour,
                       TColor backColour);

// Both steps for one file.
bool BuildThumbnail(const std::string& path, int size, TBitmap& tile, TColor frameColour, TColor backColour);

}  // namespace vx
