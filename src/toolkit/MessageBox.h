// The confirmation box of the main window, centred over it.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

namespace vx::ui {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum TMsgDlgBtn { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };

// Modal results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// Shows a message dialog (caption "Confirmation" for the confirmation kind,
// buttons "&Oui" and "&Non"), centred over owner, modally; returns the modal
// result (mrYes = 6 for Yes).
int ShowCenteredMessage(QWidget* owner, const std::string& text, TMsgDlgType kind, int buttons);

// Answers every message box without showing it (tests): receives the text,
// returns the modal result. An empty function restores the dialog.
using TMessageAnswer = std::function<int(const std::string& text)>;
void SetMessageAnswer(TMessageAnswer answer);

}  // namespace vx::ui
