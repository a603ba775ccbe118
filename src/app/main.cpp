// VELOXIMAG: turns a picture into a JPEG of controlled quality, size and
// print resolution.
#include <cstdio>
#include <cstdlib>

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
