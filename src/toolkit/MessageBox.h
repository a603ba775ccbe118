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
// result (mrYes = 6 for Yes). The default button (the one Enter presses) is
// defaultButton when given (a TMsgDlgBtn among buttons), else the first of
// the set; a question that replaces or deletes something passes mbNo.
int ShowCenteredMessage(QWidget* owner, const std::string& text, TMsgDlgType kind, int buttons, int defaultButton = 0);

// Answers every message box without showing it (tests): receives the text,
// returns the modal result. An empty function restores the dialog.
using TMessageAnswer = std::function<int(const std::string& text)>;
void SetMessageAnswer(TMessageAnswer answer);

// Asks for a whole number from min to max in a box centred over owner, with
// the title, the label before the field, and the buttons "OK" and
// "Annuler"; value is the number shown first. Returns false on Annuler,
// else true with value set.
bool AskNumber(QWidget* owner, const std::string& title, const std::string& label, int min, int max, int& value);

// Answers every number box without showing it (tests): receives the label
// and the number shown first, returns the answer, or -1 for Annuler. An
// empty function restores the box.
using TNumberAnswer = std::function<int(const std::string& label, int shown)>;
void SetNumberAnswer(TNumberAnswer answer);

}  // namespace vx::ui
