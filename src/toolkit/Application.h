// The application object: title, French translations of Qt's own dialogs,
// and the default error box every handler's escaping exception reaches.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <string>

namespace vx::ui {

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    // Last line of defence: an exception escaping an event handler is shown
    // in the error box and the program continues.
    bool notify(QObject* receiver, QEvent* event) override;
};

void SetApplicationTitle(const std::string& title);
const std::string& ApplicationTitle();

// Loads Qt's French translations (qtbase_fr) so that Qt's dialogs speak French.
void LoadFrenchTranslations(QCoreApplication& app);

// Registers the program's compiled-in resources (artwork, help pages).
void InitResources();

// The default error box: shows the exception's message (EAbort shows
// nothing). Call from inside a catch block.
void HandleException();
void ShowException(const std::exception& e);

// Replaces the error box by a function receiving the message (tests);
// an empty function restores the box.
using TErrorSink = std::function<void(const std::string& message)>;
void SetErrorSink(TErrorSink sink);

// Runs an event handler; whatever escapes it goes to the error box.
template <class F>
void Guarded(F&& handler) {
    try {
        handler();
    } catch (...) {
        HandleException();
    }
}

}  // namespace vx::ui
