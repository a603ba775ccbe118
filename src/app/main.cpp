// VELOXIMAG: turns a picture into a JPEG of controlled quality, size and
// print resolution.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/Forms.h"
#include "app/Principal.h"
#include "formats/Registry.h"
#include "toolkit/Application.h"
#include "toolkit/QtTextRenderer.h"

namespace {
bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;  // the caller chose a platform (offscreen, vnc, ...)
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}
// The interface is French whatever the session's language: dates in Qt's
// own dialogs (the file list's modification dates) follow the system
// locale's time category, so it is set to French unless it already is.
void UseFrenchDates() {
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            if (std::strncmp(v, "fr", 2) == 0) return;
            break;
        }
    }
    ::setenv("LC_TIME", "fr_FR.UTF-8", 1);
    if (const char* all = std::getenv("LC_ALL"); all && *all) {
        // LC_ALL overrides every category: keep its value for the others.
        ::setenv("LANG", all, 1);
        ::unsetenv("LC_ALL");
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "veloximag : aucun affichage graphique (ni DISPLAY ni WAYLAND_DISPLAY n'est défini).\n"
                     "Lancez le programme depuis une session graphique, ou sous un serveur X virtuel :\n"
                     "  xvfb-run -s \"-screen 0 1280x1024x24\" %s\n"
                     "Pour convertir sans affichage, utilisez veloximag-cli.\n",
                     argv[0]);
        return 1;
    }
    UseFrenchDates();
    vx::ui::TApplication app(argc, argv);
    vx::ui::LoadFrenchTranslations(app);
    vx::ui::InitResources();
    vx::ui::InstallQtTextRenderer();
    // The readers register before any window exists.
    vx::InitializeFormats();
    vx::ui::SetApplicationTitle("VELOXIMAG 1.2");
    vx::CreateForms();
    QObject::connect(vx::PrincipalForm, &QDialog::finished, &app, &QCoreApplication::quit);
    vx::PrincipalForm->show();
    const int rc = app.exec();
    vx::DestroyForms();
    return rc;
}
