// VELOXIMAG: turns a picture into a JPEG of controlled quality, size and
// print resolution.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Forms.h"
#include "app/Principal.h"
#include "formats/Registry.h"
#include "toolkit/Application.h"
#include "toolkit/Busy.h"

namespace {
bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;  // the caller chose a platform (offscreen, vnc, ...)
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}
// The Wayland compositor's socket: WAYLAND_DISPLAY (default wayland-0), a
// name in XDG_RUNTIME_DIR or an absolute path.
std::string WaylandSocket() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    std::string display = name && *name ? name : "wayland-0";
    if (display[0] == '/') return display;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime ? std::string(runtime) + "/" + display : std::string();
}
bool CanConnect(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}
// Asked for Wayland (QT_QPA_PLATFORM=wayland...) with no compositor to talk
// to, Qt would abort; the program says what is missing instead.
bool WaylandAskedButAbsent() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::strncmp(platform, "wayland", 7) != 0) return false;
    return !CanConnect(WaylandSocket());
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
std::vector<std::string> Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }
}  // namespace

int main(int argc, char** argv) {
    // --help and --version answer before anything needs a display.
    const vx::TCommandLine early = vx::ParseCommandLine(Arguments(argc, argv));
    if (early.Action == vx::TCommandLine::TAction::Help) {
        std::fputs(vx::UsageText("veloximag").c_str(), stdout);
        return 0;
    }
    if (early.Action == vx::TCommandLine::TAction::Version) {
        std::printf("%s\n", vx::VersionText().c_str());
        return 0;
    }
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "veloximag : aucun affichage graphique (ni DISPLAY ni WAYLAND_DISPLAY n'est défini).\n"
                     "Lancez le programme depuis une session graphique, ou sous un serveur X virtuel :\n"
                     "  xvfb-run -s \"-screen 0 1280x1024x24\" %s\n"
                     "Pour convertir sans affichage, utilisez veloximag-cli.\n",
                     argv[0]);
        return 1;
    }
    if (WaylandAskedButAbsent()) {
        std::fprintf(stderr,
                     "veloximag : aucun compositeur Wayland ne répond sur « %s » (QT_QPA_PLATFORM=%s).\n"
                     "Vérifiez WAYLAND_DISPLAY et XDG_RUNTIME_DIR, ou lancez le programme sous X11 "
                     "(QT_QPA_PLATFORM=xcb).\n",
                     WaylandSocket().c_str(), std::getenv("QT_QPA_PLATFORM"));
        return 1;
    }
    UseFrenchDates();
    vx::ui::KeepPictureMemory();
    vx::ui::TApplication app(argc, argv);
    // What is left once Qt has taken its own options (-platform, -style...).
    std::vector<std::string> rest;
    for (const QString& a : app.arguments().mid(1)) rest.push_back(a.toStdString());
    const vx::TCommandLine cmd = vx::ParseCommandLine(rest);
    if (cmd.Action == vx::TCommandLine::TAction::UsageError) {
        std::fprintf(stderr, "veloximag : %s\nEssayez « veloximag --help ».\n", cmd.Error.c_str());
        return 2;
    }
    vx::ui::SetApplicationIdentity("veloximag", VELOXIMAG_VERSION, vx::kDesktopFileName,
                                   QStringLiteral(":/art/veloximag.svg"));
    vx::ui::LoadFrenchTranslations(app);
    vx::ui::InitResources();
    // The readers register before any window exists.
    vx::InitializeFormats();
    vx::ui::SetApplicationTitle("VELOXIMAG 1.2");
    vx::CreateForms();
    QObject::connect(vx::PrincipalForm, &QDialog::finished, &app, &QCoreApplication::quit);
    vx::ShowMainWindow(*vx::PrincipalForm, cmd.File);
    const int rc = app.exec();
    vx::DestroyForms();
    return rc;
}
