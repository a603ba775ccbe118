// Open-to-painted of the main window: from the open command's dialog
// answering to the left pane painted, for one picture file, with the
// program's own windows under Qt's offscreen platform.
//
//   bench_open_to_painted FILE [REPEAT] [--phases]
//
// Starts the program's windows, then opens FILE REPEAT times (default 1; 0
// measures the start alone) through the open button, each time painting the
// left pane as the screen would get it, and prints the median time of one
// open in milliseconds. --phases also times the parts of the chain: the
// reader's decode, the left pane's load (decode and working picture) and the
// paint. Timed as a whole process against djpeg on the same file, REPEAT
// opens minus the start give the cost of one open (docs/benchmarks.md).
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Forms.h"
#include "app/Principal.h"
#include "formats/Registry.h"
#include "toolkit/Application.h"
#include "toolkit/Busy.h"
#include "toolkit/PictureDialogs.h"

namespace {
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double TimedMs(int repeat, F&& step) {
    std::vector<double> v;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer t;
        t.start();
        step();
        v.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return Median(v);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEAT] [--phases]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const int repeat = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1;
    const bool phases = argc > 3 && std::strcmp(argv[3], "--phases") == 0;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // As the program's start does.
    vx::ui::KeepPictureMemory();
    QApplication app(argc, argv);
    vx::ui::InitResources();
    vx::InitializeFormats();
    vx::CreateForms();
    vx::TPrincipalForm& form = *vx::PrincipalForm;
    form.show();
    QCoreApplication::processEvents();
    vx::ui::SetDialogHook([&](vx::ui::TPictureDialog& d) {
        d.FileName = file;
        return true;
    });
    QImage screen(form.Image1->size(), QImage::Format_RGB32);
    auto paint = [&] {
        QPainter p(&screen);
        form.Image1->render(&p);
    };
    if (phases && repeat > 0) {
        const double decode = TimedMs(repeat, [&] {
            vx::TPicture picture;
            picture.LoadFromFile(file);
        });
        const double load = TimedMs(repeat, [&] {
            form.Image1->PictureOriginal().Assign(static_cast<const vx::TGraphic*>(nullptr));
            form.Image1->PictureOriginal().LoadFromFile(file);
        });
        const double painted = TimedMs(repeat, paint);
        std::printf("decode %.1f ms, pane load %.1f ms, paint %.1f ms\n", decode, load, painted);
    }
    if (repeat > 0) {
        const double open = TimedMs(repeat, [&] {
            form.Image8Click();
            paint();
        });
        if (form.Image1->PictureWorking().Empty()) {
            std::fprintf(stderr, "%s: not opened\n", file.c_str());
            return 1;
        }
        std::printf("open-to-painted %.1f ms (median of %d), %d x %d\n", open, repeat,
                    form.Image1->PictureWorking().Width(), form.Image1->PictureWorking().Height());
    }
    vx::DestroyForms();
    return 0;
}
