// The open and save picture dialogs: a file dialog with a preview pane of
// the selected picture, placed relative to the main window.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace vx::ui {

struct TDialogFilter {
    std::string Description;  // shown as it is, leading blank included
    std::string Patterns;     // "*.bmp;*.emf"
};

class TPictureDialog {
public:
    enum class TKind { Open, Save };
    TPictureDialog(TKind kind, QWidget* owner) : Kind(kind), Owner(owner) {}

    TKind Kind;
    QWidget* Owner;
    std::string Title;  // empty: the system's default title
    std::vector<TDialogFilter> Filters;
    std::string DefaultExt;  // ".jpg": a name typed without an extension receives it
    std::string InitialDir;
    std::string FileName;  // in: the suggested name; out: the chosen path
    bool OverwritePrompt = false;
    bool ShowPreview = true;

    // Shows the dialog modally; true when the user chose a file (FileName).
    bool Execute();

    // Top-left corner of the dialog's outer frame for the main window's
    // outer frame: 51 pixels to the right, 40 below.
    static QPoint Placement(const QRect& ownerFrame) { return ownerFrame.topLeft() + QPoint(51, 40); }
};

// A window's frame moved (and shrunk when it is larger) so that it lies
// inside area: where the placement rule would put part of a dialog off the
// screen (a small or scaled screen), the dialog stays whole and visible.
QRect KeepInside(const QRect& wanted, const QRect& area);

// Answers every picture dialog without showing it (tests): the function may
// inspect and change the dialog (FileName) and returns what Execute returns.
// An empty function restores the dialogs.
using TDialogHook = std::function<bool(TPictureDialog&)>;
void SetDialogHook(TDialogHook hook);

// The program's default picture folder: ~/Veloximag when it exists, else
// the home folder.
std::string DefaultPictureFolder();
// The user's pictures folder (XDG_PICTURES_DIR) when it exists, else the
// home folder.
std::string UserPicturesFolder();

}  // namespace vx::ui
