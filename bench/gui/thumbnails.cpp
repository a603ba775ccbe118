// The batch window's thumbnail grid for one folder: how long the " Ouvrir "
// button holds the window (the scan and the layout of the tiles) and how
// long until every tile has its picture, with the program's own windows
// under Qt's offscreen platform.
//
//   bench_thumbnails FOLDER
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/Forms.h"
#include "batch/Multiplier.h"
#include "formats/Registry.h"
#include "toolkit/Application.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    vx::ui::InitResources();
    vx::InitializeFormats();
    vx::CreateForms();
    vx::TMultiplierForm& batch = *vx::MultipleForm;
    vx::SetFolderBrowserAnswer([&](const std::string&) { return folder; });
    QElapsedTimer t;
    t.start();
    batch.Image3Click();
    const double held = double(t.nsecsElapsed()) / 1e6;
    batch.WaitForThumbnails();
    const double filled = double(t.nsecsElapsed()) / 1e6;
    std::printf("%zu tiles: window held %.1f ms, grid filled after %.1f ms\n", batch.Thumbnails.size(), held,
                filled);
    vx::DestroyForms();
    return 0;
}
