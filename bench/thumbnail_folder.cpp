// The batch window's thumbnail pass over one folder, without the window:
// every file the folder scan lists is read into a tile as the window's
// workers read them (LoadThumbnailPicture), one after another. Prints the
// number of tiles with a picture, so that a run that read nothing shows.
//   bench_thumbnail_folder FOLDER
// Timed as a whole process by bench/raw_jpeg2000.sh.
#include <cstdio>
#include <string>

#include "convert/Thumbnails.h"
#include "formats/Registry.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_thumbnail_folder FOLDER\n");
        return 2;
    }
    vx::InitializeFormats();
    std::string folder = argv[1];
    if (folder.back() != '/') folder += '/';
    int pictures = 0;
    for (const std::string& path : vx::ScanFolder(folder, vx::BatchScanExtensions()))
        if (vx::LoadThumbnailPicture(path, vx::kThumbnailSize, vx::TColor(0xFFFFFF)).State ==
            vx::TThumbnailPicture::TState::Picture)
            ++pictures;
    std::printf("%d\n", pictures);
    return 0;
}
