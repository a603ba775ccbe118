// The application object: title, French translations of Qt's own dialogs,
// and the default error box every handler's escaping exception reaches.
#pragma once

#include <QApplication>
#include <QIcon>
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

// The title shown for the program (task bar, window titles): the
// application's display name.
void SetApplicationTitle(const std::string& title);
const std::string& ApplicationTitle();

// The program's identity on the desktop: its name (the folder name of
// anything per-user), its version, the desktop entry it belongs to
// (desktopFileName.desktop, also the Wayland application id, which shells
// match to the entry's icon and name) and the window icon of every window,
// drawn from the artwork resource at the usual icon sizes.
void SetApplicationIdentity(const std::string& name, const std::string& version, const std::string& desktopFileName,
                            const QString& iconResource);
// The icon drawn from an SVG resource at 16 to 256 pixels.
QIcon IconFromArtwork(const QString& svgResource);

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
