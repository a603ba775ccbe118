#include "toolkit/MessageBox.h"

#include <QAbstractButton>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>

namespace vx::ui {

namespace {
// The function is created empty on first use and returned by reference, so SetMessageAnswer
// replaces the very object ShowCenteredMessage tests.
TMessageAnswer& Answer() {
    static TMessageAnswer answer;
    return answer;
}

// A message box that places itself over the centre of its owner once its
// final size is known.
class TCenteredBox : public QMessageBox {
public:
    TCenteredBox(QWidget* owner) : QMessageBox(owner), owner_(owner) {}

protected:
    void showEvent(QShowEvent* e) override {
        QMessageBox::showEvent(e);
        if (owner_) {
            const QRect o = owner_->frameGeometry();
            // Measured with the frame: over an owner centred at (500, 400), a box of 300 x 140
            // goes to (350, 330). Nothing here keeps it inside the screen.
            move(o.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
        }
    }

private:
    QWidget* owner_;
};

const char* Caption(TMsgDlgType kind) {
    switch (kind) {
        case TMsgDlgType::mtWarning: return "Attention";
        case TMsgDlgType::mtError: return "Erreur";
        case TMsgDlgType::mtInformation: return "Information";
        case TMsgDlgType::mtConfirmation: return "Confirmation";
    }
    return "Confirmation";
}

QMessageBox::Icon IconOf(TMsgDlgType kind) {
    switch (kind) {
        case TMsgDlgType::mtWarning: return QMessageBox::Warning;
        case TMsgDlgType::mtError: return QMessageBox::Critical;
        case TMsgDlgType::mtInformation: return QMessageBox::Information;
        case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    }
    return QMessageBox::Question;
}
}  // namespace

int ShowCenteredMessage(QWidget* owner, const std::string& text, TMsgDlgType kind, int buttons, int defaultButton) {
    if (Answer()) return Answer()(text);
    TCenteredBox box(owner);
    box.setWindowTitle(QString::fromUtf8(Caption(kind)));
    box.setIcon(IconOf(kind));
    box.setText(QString::fromStdString(text));
    struct Entry {
        int flag;
        const char* text;
        QMessageBox::ButtonRole role;
        int result;
    };
    static const Entry entries[] = {
        {mbYes, "&Oui", QMessageBox::YesRole, mrYes},
        {mbNo, "&Non", QMessageBox::NoRole, mrNo},
        {mbOK, "OK", QMessageBox::AcceptRole, mrOk},
        {mbCancel, "Annuler", QMessageBox::RejectRole, mrCancel},
    };
    std::vector<std::pair<QAbstractButton*, int>> made;
    for (const Entry& e : entries) {
        if (!(buttons & e.flag)) continue;
        QPushButton* b = box.addButton(QString::fromUtf8(e.text), e.role);
        made.emplace_back(b, e.result);
        if (defaultButton ? e.flag == defaultButton : made.size() == 1) box.setDefaultButton(b);
    }
    box.exec();
    for (const auto& [button, result] : made)
        if (box.clickedButton() == button) return result;
    return (buttons & mbCancel) ? mrCancel : (buttons & mbNo) ? mrNo : mrNone;
}

void SetMessageAnswer(TMessageAnswer answer) { Answer() = std::move(answer); }

namespace {
TNumberAnswer& NumberAnswer() {
    static TNumberAnswer answer;
    return answer;
}

// The number box, centred over its owner once its size is known.
class TCenteredNumberBox : public QInputDialog {
public:
    explicit TCenteredNumberBox(QWidget* owner) : QInputDialog(owner), owner_(owner) {}

protected:
    void showEvent(QShowEvent* e) override {
        QInputDialog::showEvent(e);
        if (owner_) {
            const QRect o = owner_->frameGeometry();
            move(o.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
        }
    }

private:
    QWidget* owner_;
};
}  // namespace

bool AskNumber(QWidget* owner, const std::string& title, const std::string& label, int min, int max, int& value) {
    if (NumberAnswer()) {
        const int answer = NumberAnswer()(label, value);
        // Any negative answer counts as Annuler and leaves value untouched, so a range with
        // negative numbers cannot be answered in full this way.
        if (answer < 0) return false;
        // An answer of 500 for the range 1 to 100 is stored as 100. std::clamp requires min not to
        // exceed max.
        value = std::clamp(answer, min, max);
        return true;
    }
    TCenteredNumberBox box(owner);
    box.setWindowTitle(QString::fromStdString(title));
    box.setLabelText(QString::fromStdString(label));
    box.setInputMode(QInputDialog::IntInput);
    // The range must be set before the value: the field starts out with 0 to 99 and would cut a
    // value of 150 to 99.
    box.setIntRange(min, max);
    box.setIntValue(std::clamp(value, min, max));
    box.setOkButtonText(QStringLiteral("OK"));
    box.setCancelButtonText(QStringLiteral("Annuler"));
    if (box.exec() != QDialog::Accepted) return false;
    value = box.intValue();
    return true;
}

void SetNumberAnswer(TNumberAnswer answer) { NumberAnswer() = std::move(answer); }

}  // namespace vx::ui
