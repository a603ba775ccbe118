// The result's size under the main window's right pane and the save under a
// maximum size, for one picture file, with the program's own windows under
// Qt's offscreen platform.
//
//   bench_result_size FILE [REPEAT]
//
// Opens FILE and converts it, then, REPEAT times (default 5), moves the
// quality slider and prints the medians of: how long the slider's handler
// holds the window (the GUI thread's share of an estimate), how long until
// the size is shown, a Save, and a save under half the size Save wrote.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Forms.h"
#include "app/Principal.h"
#include "formats/Registry.h"
#include "platform/FileInfo.h"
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
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // As the program's start does.
    vx::ui::KeepPictureMemory();
    QApplication app(argc, argv);
    vx::ui::InitResources();
    vx::InitializeFormats();
    vx::CreateForms();
    vx::TPrincipalForm& m = *vx::PrincipalForm;
    const std::string out = "/tmp/bench_result_size.jpg";
    std::string answer = file;
    vx::ui::SetDialogHook([&](vx::ui::TPictureDialog& d) {
        d.FileName = answer;
        return true;
    });
    int ko = 0;
    vx::ui::SetNumberAnswer([&](const std::string&, int) { return ko; });
    vx::ui::SetErrorSink([](const std::string& e) { std::fprintf(stderr, "%s\n", e.c_str()); });
    m.Image8->Click();
    if (!m.Image1->PictureWorking().Graphic()) return 1;
    m.Image20->Click();
    while (m.ResultEstimate->Pending()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    std::vector<double> held, shown, save, maxSave;
    std::int64_t savedBytes = 0, maxBytes = 0;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer t;
        t.start();
        m.TrackBarCOMPRESS->SetPosition(i % 2 ? 80 : 75);
        held.push_back(Ms(t));
        while (m.ResultEstimate->Pending()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        shown.push_back(Ms(t));

        m.TrackBarCOMPRESS->SetPosition(80);
        while (m.ResultEstimate->Pending()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        answer = out;
        t.restart();
        m.Image23->Click();
        save.push_back(Ms(t));
        savedBytes = vx::FileSizeOf(out);
        ko = int(savedBytes / 2000);
        t.restart();
        m.SaveMaxSizeClick();
        maxSave.push_back(Ms(t));
        maxBytes = vx::FileSizeOf(out);
        answer = file;
    }
    std::printf("%d x %d: slider handler %.1f ms, size shown after %.1f ms; Save %.1f ms (%lld bytes), "
                "under %d Ko %.1f ms (%lld bytes)\n",
                m.Image1->PictureWorking().Width(), m.Image1->PictureWorking().Height(), Median(held),
                Median(shown), Median(save), (long long)savedBytes, ko, Median(maxSave), (long long)maxBytes);
    std::printf("%s\n", m.LabelRESULT->text().toStdString().c_str());
    vx::DestroyForms();
    return 0;
}
