#include "gui/GuiFixture.h"

#include <QClipboard>
#include <cstdlib>

#include "formats/Registry.h"
#include "platform/Streams.h"
#include "print/ReportEngine.h"
#include "toolkit/Application.h"

namespace vxtest {

namespace {
// The folder the test program's default printer writes into.
TempDir& PrintFolder() {
    // Created at the first default print and kept until the process exits, so it is shared by all
    // tests.
    static TempDir folder;
    return folder;
}

void InstallPdfDefaultPrinter() {
    vx::SetPrinterProvider([] {
        // The counter survives reinstalling the provider, so page numbers go on rising and no
        // earlier PDF is overwritten.
        static int n = 0;
        return PdfPrinter(PrintFolder().File("page-" + std::to_string(++n) + ".pdf"));
    });
}
}  // namespace

std::unique_ptr<QPrinter> PdfPrinter(const std::string& path) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdString(path));
    return printer;
}

PrinterOverride::PrinterOverride(std::function<std::unique_ptr<QPrinter>()> provider) {
    vx::SetPrinterProvider(std::move(provider));
}

// Puts back the PDF default, not the provider that was active before; inside a GuiTest, later
// prints are no longer recorded in printed.
PrinterOverride::~PrinterOverride() { InstallPdfDefaultPrinter(); }

QApplication& App() {
    // QApplication keeps referring to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "vx_gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        vx::ui::LoadFrenchTranslations(*a);
        vx::ui::InitResources();
        vx::InitializeFormats();
        vx::ui::SetApplicationTitle("VELOXIMAG 1.2");
        InstallPdfDefaultPrinter();
        return a;
    }();
    return *app;
}

void GuiTest::SetUp() {
    App();
    // The program's settings file lives in the test's own folder.
    configHome_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", dir.File("config"));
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
    vx::ui::SetNumberAnswer([this](const std::string& label, int) {
        numbersAsked.push_back(label);
        if (numberAnswers.empty()) return -1;
        const int n = numberAnswers.front();
        numberAnswers.pop_front();
        return n;
    });
    vx::ui::SetErrorSink([this](const std::string& m) { errors.push_back(m); });
    vx::SetPrinterProvider([this] {
        printed.push_back(dir.File("printed-" + std::to_string(printed.size() + 1) + ".pdf"));
        return PdfPrinter(printed.back());
    });
    vx::CreateForms();
}

void GuiTest::TearDown() {
    vx::DestroyForms();
    vx::ui::SetDialogHook({});
    vx::ui::SetMessageAnswer({});
    vx::ui::SetNumberAnswer({});
    vx::ui::SetErrorSink({});
    InstallPdfDefaultPrinter();
    configHome_.reset();
}

void GuiTest::OpenThroughDialog(const std::string& path) {
    // Queued before the click, because the hook takes its answer while the click is handled.
    dialogAnswers.push_back(path);
    Main().Image8->Click();
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer from getenv; had_ tells an unset
    // variable from an empty one.
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string WritePatternBmp(const std::string& path, int width, int height) {
    vx::TBitmap bmp = PatternBitmap(width, height);
    bmp.SaveToFile(path);
    return path;
}

std::vector<std::uint8_t> Pixels(const vx::TBitmap& bitmap) {
    const vx::TBitmap b = vx::To24Bit(bitmap);
    std::vector<std::uint8_t> out;
    // Copies row by row, top first, taking 3 * width bytes, so row padding stays out: 5 x 2 pixels
    // give 30 bytes.
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + 3 * b.Width());
    return out;
}

void BatchGuiTest::SetUp() {
    GuiTest::SetUp();
    vx::SetFolderBrowserAnswer([this](const std::string& title) {
        titles.push_back(title);
        if (folders.empty()) return std::string();
        const std::string f = folders.front();
        folders.pop_front();
        return f;
    });
}

void BatchGuiTest::TearDown() {
    vx::SetFolderBrowserAnswer({});
    GuiTest::TearDown();
}

void BatchGuiTest::OpenFolder(const std::string& folder) {
    folders.push_back(folder);
    Batch().Image3->Click();
    Batch().WaitForThumbnails();
}

}  // namespace vxtest
