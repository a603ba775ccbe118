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

// Draws the tile of one file into tile (Size x Size, 24 bits): a one-pixel
// frame in frameColour filled with backColour, then the picture loaded
// through the format registry and stretch-drawn to ThumbnailBitmapSize on
// backColour, centred; an unreadable file (any error of the load) gets the
// word "FEHLER" in red, centred. A readable picture of no pixels leaves the
// tile blank (returns false then, true otherwise).
bool BuildThumbnail(const std::string& path, int size, TBitmap& tile, TColor frameColour, TColor backColour);

}  // namespace vx
