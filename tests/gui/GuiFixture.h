// The program's windows under test: the application object, the five
// windows, and the dialog, message-box and error-box answers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPrinter>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Forms.h"
#include "app/Informations.h"
#include "app/Principal.h"
#include "app/Propos.h"
#include "batch/Multiplier.h"
#include "common/TestUtil.h"

namespace vxtest {

// The application object, created once for the whole test program. Its
// default printer is a PDF file in a temporary folder: no test ever prints on
// a printer of the machine.
QApplication& App();

// A PDF printer writing path.
std::unique_ptr<QPrinter> PdfPrinter(const std::string& path);

// Replaces the default printer for one scope; the test program's PDF printer
// comes back at its end.
class PrinterOverride {
public:
    explicit PrinterOverride(std::function<std::unique_ptr<QPrinter>()> provider);
    ~PrinterOverride();
};

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    vx::TPrincipalForm& Main() { return *vx::PrincipalForm; }

    // The next file dialogs answer with these names (empty: cancel).
    std::deque<std::string> dialogAnswers;
    // Dialogs shown so far, with the settings they were shown with.
    std::vector<vx::ui::TPictureDialog> dialogsShown;
    // Message boxes: the texts asked and the answer given to each.
    std::vector<std::string> questions;
    int answer = vx::ui::mrNo;
    // Number boxes: the labels asked, and the answers given in turn (-1 or
    // none left: Annuler).
    std::vector<std::string> numbersAsked;
    std::deque<int> numberAnswers;
    // Messages that reached the error box.
    std::vector<std::string> errors;
    // The PDF files the print commands wrote, in order.
    std::vector<std::string> printed;

    // Opens a file through the open button with the dialog answering path.
    void OpenThroughDialog(const std::string& path);

    TempDir dir;

private:
    std::unique_ptr<class ScopedEnv> configHome_;
};

// Sets an environment variable for one scope; the old value comes back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_;
    std::string old_;
};

// Writes a text file.
void WriteText(const std::string& path, const std::string& text);

// Writes a 24-bit BMP file of the pattern picture.
std::string WritePatternBmp(const std::string& path, int width, int height);
// The 24-bit pixels of a bitmap, row by row, without padding.
std::vector<std::uint8_t> Pixels(const vx::TBitmap& bitmap);

// The batch window with its folder browser answered by the test: each
// browse takes the next of folders ("" or none left: cancelled).
class BatchGuiTest : public GuiTest {
protected:
    void SetUp() override;
    void TearDown() override;
    vx::TMultiplierForm& Batch() { return *vx::MultipleForm; }
    // Opens a folder through the button and waits until every tile has its picture.
    void OpenFolder(const std::string& folder);

    std::deque<std::string> folders;
    std::vector<std::string> titles;  // the browser's titles, in order
};

}  // namespace vxtest
