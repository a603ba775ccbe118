#include "gui/GuiFixture.h"

#include <QClipboard>

#include "formats/Registry.h"
#include "platform/Streams.h"
#include "toolkit/Application.h"
#include "toolkit/QtTextRenderer.h"

namespace vxtest {

QApplication& App() {
    static int argc = 1;
    static char name[] = "vx_gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        vx::ui::LoadFrenchTranslations(*a);
        vx::ui::InitResources();
        vx::ui::InstallQtTextRenderer();
        vx::InitializeFormats();
        vx::ui::SetApplicationTitle("VELOXIMAG 1.2");
        return a;
    }();
    return *app;
}

void GuiTest::SetUp() {
    App();
    QGuiApplication::clipboard()->clear();
    vx::ui::SetDialogHook([this](vx::ui::TPictureDialog& d) {
        dialogsShown.push_back(d);
        if (dialogAnswers.empty()) return false;
        const std::string name = dialogAnswers.front();
        dialogAnswers.pop_front();
        if (name.empty()) return false;
        d.FileName = name;
        return true;
    });
    vx::ui::SetMessageAnswer([this](const std::string& text) {
        questions.push_back(text);
        return answer;
    });
    vx::ui::SetErrorSink([this](const std::string& m) { errors.push_back(m); });
    vx::CreateForms();
}

void GuiTest::TearDown() {
    vx::DestroyForms();
    vx::ui::SetDialogHook({});
    vx::ui::SetMessageAnswer({});
    vx::ui::SetErrorSink({});
}

void GuiTest::OpenThroughDialog(const std::string& path) {
    dialogAnswers.push_back(path);
    Main().Image8->Click();
}

std::string WritePatternBmp(const std::string& path, int width, int height) {
    vx::TBitmap bmp = PatternBitmap(width, height);
    bmp.SaveToFile(path);
    return path;
}

std::vector<std::uint8_t> Pixels(const vx::TBitmap& bitmap) {
    const vx::TBitmap b = vx::To24Bit(bitmap);
    std::vector<std::uint8_t> out;
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + 3 * b.Width());
    return out;
}

}  // namespace vxtest
