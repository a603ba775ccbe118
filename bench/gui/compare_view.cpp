// The compare window on a large picture, with the program's own windows
// under Qt's offscreen platform.
//
//   bench_compare_view [FILE | WIDTHxHEIGHT] [REPEAT]
//
// Opens FILE (default: a generated 6000 x 4000 photo-like picture, 24
// megapixels), converts it, then prints the medians over REPEAT (default 3)
// of: how long the window is held by opening the compare window; how long
// until its first view is shown at fit (a reduced preview on large
// pictures), until the whole picture's JPEG replaces it, and until their
// distance; after one quality slider move, the same three; after a drag of
// the slider (five steps 30 ms apart), the first two from the last step
// (the pause before the encoding included); the time to draw both views for one step of a pan
// at fit and at 100 %; and the longest stall of the event loop over all of
// it (a 5 ms timer's largest gap between two ticks), each phase apart. The
// last lines compare the figures with the window's goals.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Compare.h"
#include "app/Forms.h"
#include "app/Principal.h"
#include "formats/Registry.h"
#include "toolkit/Application.h"
#include "toolkit/Busy.h"
#include "toolkit/MessageBox.h"
#include "toolkit/PictureDialogs.h"

namespace {
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double Ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

vx::TBitmap PhotoLike(int w, int h) {
    vx::TBitmap b(w, h, vx::TPixelFormat::pf24bit);
    std::uint32_t state = 7;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const int n = int(state >> 29) - 4;
            const double fy = double(y) / h;
            double r = 90 + 120 * fy, g = 150 + 80 * fy, bl = 235 - 20 * fy;
            if (y > h * (0.5 + 0.08 * std::sin(x * 4.0 / w)))
                r = 70 + 40 * std::sin(x * 0.3) * std::sin(y * 0.2), g = 120 + 30 * std::sin(x * 0.07 + y * 0.11), bl = 60;
            row[3 * x] = std::uint8_t(std::clamp(bl + n, 0.0, 255.0));
            row[3 * x + 1] = std::uint8_t(std::clamp(g + n, 0.0, 255.0));
            row[3 * x + 2] = std::uint8_t(std::clamp(r + n, 0.0, 255.0));
        }
    }
    return b;
}
}  // namespace

int main(int argc, char** argv) {
    std::string file = argc > 1 ? argv[1] : "6000x4000";
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vx::ui::KeepPictureMemory();
    QApplication app(argc, argv);
    vx::ui::InitResources();
    vx::InitializeFormats();
    vx::CreateForms();
    vx::TPrincipalForm& m = *vx::PrincipalForm;
    int w = 0, h = 0;
    if (std::sscanf(file.c_str(), "%dx%d", &w, &h) == 2) {
        file = "/tmp/bench_compare_view.bmp";
        PhotoLike(w, h).SaveToFile(file);
    }
    m.show();
    m.OpenFile(file);
    if (!m.Image1->PictureWorking().Graphic()) return 1;
    m.Image20->Click();

    double stall = 0;
    QElapsedTimer tick;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        stall = std::max(stall, Ms(tick));
        tick.restart();
    });
    auto wait = [&](auto done) {
        while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    };
    std::vector<double> held, first, full, firstDistance, update, updateFull, updateDistance, drag, dragFull;
    double stallOpen = 0, stallMeasure = 0, stallSlider = 0, stallUpdate = 0;
    bool previewFirst = false, previewUpdate = false;
    for (int i = 0; i < repeat; ++i) {
        if (m.Compare) m.Compare->close();
        delete m.Compare;
        m.Compare = nullptr;
        m.TrackBarCOMPRESS->SetPosition(80);
        // The size estimate of that move is not part of the figures.
        wait([&] { return !m.ResultEstimate->Pending(); });
        tick.start();
        timer.start();
        stall = 0;
        QElapsedTimer t;
        t.start();
        m.CompareClick();
        held.push_back(Ms(t));
        wait([&] { return !m.Compare->FirstViewPending(); });
        first.push_back(Ms(t));
        previewFirst = m.Compare->Preview();
        wait([&] { return !m.Compare->Pending(); });
        full.push_back(Ms(t));
        stallOpen = std::max(stallOpen, std::max(stall, held.back()));
        stall = 0;
        wait([&] { return !m.Compare->Measuring(); });
        firstDistance.push_back(Ms(t));
        stallMeasure = std::max(stallMeasure, stall);
        stall = 0;
        t.restart();
        m.TrackBarCOMPRESS->SetPosition(60);
        stallSlider = std::max(stallSlider, Ms(t));
        wait([&] { return !m.Compare->FirstViewPending(); });
        update.push_back(Ms(t));
        previewUpdate = m.Compare->Preview();
        wait([&] { return !m.Compare->Pending(); });
        updateFull.push_back(Ms(t));
        wait([&] { return !m.Compare->Measuring() && !m.ResultEstimate->Pending(); });
        updateDistance.push_back(Ms(t));
        // A drag: five steps 30 ms apart, timed from the last one.
        for (int step = 1; step <= 5; ++step) {
            if (step > 1) {
                QElapsedTimer gap;
                gap.start();
                wait([&] { return gap.elapsed() >= 30; });
            }
            t.restart();
            m.TrackBarCOMPRESS->SetPosition(60 + 3 * step);
            stallSlider = std::max(stallSlider, Ms(t));
        }
        wait([&] { return !m.Compare->FirstViewPending(); });
        drag.push_back(Ms(t));
        wait([&] { return !m.Compare->Pending(); });
        dragFull.push_back(Ms(t));
        wait([&] { return !m.Compare->Measuring() && !m.ResultEstimate->Pending(); });
        stallUpdate = std::max(stallUpdate, stall);
        stall = 0;
        timer.stop();
    }
    // One step of a pan: both views drawn again, at fit and at 100 %.
    auto panFrame = [&](bool actual) {
        vx::TCompareForm& c = *m.Compare;
        if (actual) c.ActualSize(); else c.FitViews();
        std::vector<double> frames;
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer f;
            f.start();
            c.LeaveFit();
            c.Geometry.PanBy(QPointF(i % 2 ? 7 : -7, 3));
            c.ViewsChanged();
            c.LeftPane->repaint();
            c.RightPane->repaint();
            frames.push_back(Ms(f));
        }
        return Median(frames);
    };
    const double panFit = panFrame(false), panActual = panFrame(true);
    const double longest = std::max({stallOpen, stallMeasure, stallSlider, stallUpdate});
    std::printf("%d x %d: opening holds the window %.1f ms; first view at fit after %.1f ms (%s), whole JPEG after "
                "%.1f ms, distance after %.1f ms\n"
                "slider move: first view after %.1f ms (%s), whole JPEG after %.1f ms, distance after %.1f ms\n"
                "slider dragged (5 steps 30 ms apart), from the last step: first view after %.1f ms, whole JPEG "
                "after %.1f ms\n"
                "pan step, both views drawn: %.1f ms at fit, %.1f ms at 100 %%\n"
                "longest stall %.1f ms (opening %.1f, first measure %.1f, slider handler %.1f, update %.1f)\n",
                m.Image1->PictureWorking().Width(), m.Image1->PictureWorking().Height(), Median(held), Median(first),
                previewFirst ? "reduced preview" : "whole picture", Median(full), Median(firstDistance), Median(update),
                previewUpdate ? "reduced preview" : "whole picture", Median(updateFull), Median(updateDistance),
                Median(drag), Median(dragFull), panFit,
                panActual, longest, stallOpen, stallMeasure, stallSlider, stallUpdate);
    auto verdict = [](bool ok) { return ok ? "met" : "not met"; };
    std::printf("goals: first view < 150 ms %s; slider update < 300 ms %s (whole JPEG %s; after a drag %s, whole "
                "JPEG %s); pan < 16.7 ms %s; no stall > 50 ms %s\n",
                verdict(Median(first) < 150), verdict(Median(update) < 300), verdict(Median(updateFull) < 300),
                verdict(Median(drag) < 300), verdict(Median(dragFull) < 300),
                verdict(std::max(panFit, panActual) < 16.7), verdict(longest <= 50));
    std::printf("%s | %s\n", m.Compare->ResultLabel->text().toStdString().c_str(),
                m.Compare->DistanceLabel->text().toStdString().c_str());
    vx::DestroyForms();
    return 0;
}
