/*
 * Sets up the Qt application and brings exceptions that escape event handlers to one error
 * display. TApplication::notify and Guarded hand them to HandleException, which sorts them by type
 * and passes a message to ShowMessage; that calls the installed sink or, without one, opens a
 * modal box. The title and the sink are static state shared by the program.
 */
#include "toolkit/Application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QSvgRenderer>
#include <QTranslator>
#include <new>

#include "platform/Errors.h"

// Q_INIT_RESOURCE declares an external function at global scope, so it cannot be used inside a
// namespace.
static void InitResourcesOutsideNamespace() { Q_INIT_RESOURCE(veloximag); }

namespace vx::ui {

namespace {
std::string& Title() {
    static std::string title = "VELOXIMAG";
    return title;
}
TErrorSink& Sink() {
    static TErrorSink sink;
    return sink;
}

void ShowMessage(const std::string& message) {
    if (Sink()) {
        Sink()(message);
        return;
    }
    QWidget* owner = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(ApplicationTitle()),
                    QString::fromStdString(message), QMessageBox::Ok, owner);
    box.exec();
}
}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Qt does not support exceptions travelling through its event loop, so they stop here. The failed
// event is reported as not handled.
bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
        return false;
    }
}

void SetApplicationTitle(const std::string& title) {
    Title() = title;
    QGuiApplication::setApplicationDisplayName(QString::fromStdString(title));
}

QIcon IconFromArtwork(const QString& svgResource) {
    QSvgRenderer renderer(svgResource);
    QIcon icon;
    if (!renderer.isValid()) return icon;
    // Each size is rendered from the vector artwork, not scaled from one bitmap. An invalid
    // resource has already returned an empty icon.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, size, size));
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void SetApplicationIdentity(const std::string& name, const std::string& version, const std::string& desktopFileName,
                            const QString& iconResource) {
    QCoreApplication::setApplicationName(QString::fromStdString(name));
    QCoreApplication::setApplicationVersion(QString::fromStdString(version));
    QGuiApplication::setDesktopFileName(QString::fromStdString(desktopFileName));
    // Must come before the icon is drawn, since iconResource may name a compiled-in resource.
    InitResources();
    QApplication::setWindowIcon(IconFromArtwork(iconResource));
}

const std::string& ApplicationTitle() { return Title(); }

void LoadFrenchTranslations(QCoreApplication& app) {
    // Dates, numbers and month names in Qt's dialogs follow the French locale too.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // Static because installTranslator() keeps only a pointer. If loading fails, nothing is
    // installed and Qt's texts stay untranslated.
    static QTranslator translator;
    if (translator.load(QLocale(QLocale::French, QLocale::France), "qtbase", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);
}

void InitResources() {
    static bool done = false;
    if (done) return;
    done = true;
    InitResourcesOutsideNamespace();
}

void ShowException(const std::exception& e) {
    if (dynamic_cast<const EAbort*>(&e)) return;
    ShowMessage(e.what());
}

// Rethrows the current exception to find its type; with none active, throw ends the program.
// bad_alloc is caught before std::exception, its base, to get its own message.
void HandleException() {
    try {
        throw;
    } catch (const EAbort&) {
    } catch (const std::bad_alloc&) {
        ShowMessage(msg::OutOfMemory);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowMessage("Erreur inconnue");
    }
}

void SetErrorSink(TErrorSink sink) { Sink() = std::move(sink); }

}  // namespace vx::ui
