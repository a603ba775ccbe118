#include "toolkit/Additions.h"

#include <QDir>
#include <QSettings>

#include <cstdlib>

#include "toolkit/Application.h"

namespace vx::ui {

const char* const TPlusButton::HintText = " Plus ";

namespace {

QSettings Store() { return QSettings(QString::fromStdString(TAdditionSettings::FilePath()), QSettings::IniFormat); }

QString Key(const std::string& key) { return QString::fromStdString(key); }

}  // namespace

std::string TAdditionSettings::FilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') base = xdg;
    else base = QDir::homePath().toStdString() + "/.config";
    return base + "/veloximag/veloximag.ini";
}

bool TAdditionSettings::Bool(const std::string& key, bool fallback) {
    const QVariant v = Store().value(Key(key));
    if (!v.isValid()) return fallback;
    const QString text = v.toString().trimmed().toLower();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return fallback;
}

void TAdditionSettings::SetBool(const std::string& key, bool value) {
    QSettings s = Store();
    s.setValue(Key(key), value);
    s.sync();
}

int TAdditionSettings::Int(const std::string& key, int fallback) {
    bool ok = false;
    const int v = Store().value(Key(key)).toString().trimmed().toInt(&ok);
    return ok ? v : fallback;
}

void TAdditionSettings::SetInt(const std::string& key, int value) {
    QSettings s = Store();
    s.setValue(Key(key), value);
    s.sync();
}

TPlusButton::TPlusButton(QWidget* parent, const QPoint& at)
    : TImage(parent, QRect(at, QSize(Size, Size)), QStringLiteral(":/art/plus.svg")) {
    SetHint(QString::fromUtf8(HintText));
    // Unlike the other buttons, this one shows its hint: it is the way in to
    // what the windows do beyond their own buttons.
    setToolTip(QString::fromUtf8(HintText).trimmed());
    menu_ = new QMenu(this);
    menu_->setToolTipsVisible(true);
    SetOnClick([this] { Popup(); });
}

void TPlusButton::Popup() {
    // Under the icon, inside the window: a menu that would pass the window's
    // right edge ends at the icon's right edge instead.
    QPoint at = mapToGlobal(QPoint(0, height()));
    const int menuWidth = menu_->sizeHint().width();
    if (QWidget* w = window(); w && at.x() + menuWidth > w->frameGeometry().right())
        at.setX(mapToGlobal(QPoint(width(), 0)).x() - menuWidth);
    menu_->popup(at);
}

QAction* TPlusButton::AddCommand(const QString& text, const QKeySequence& keys, std::function<void()> handler) {
    // The keys after a tab: the menu shows them in its own column without
    // making the entry a second owner of the window's shortcut.
    QString label = text;
    if (!keys.isEmpty()) label += '\t' + keys.toString(QKeySequence::NativeText);
    QAction* action = menu_->addAction(label);
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] {
        if (handler) Guarded(handler);
    });
    return action;
}

QAction* TPlusButton::AddOption(const std::string& key, const QString& text, bool byDefault,
                                std::function<void(bool)> changed) {
    QAction* action = menu_->addAction(text);
    action->setCheckable(true);
    action->setChecked(TAdditionSettings::Bool(key, byDefault));
    action->setData(Key(key));
    connect(action, &QAction::toggled, this, [key, changed = std::move(changed)](bool on) {
        TAdditionSettings::SetBool(key, on);
        if (changed) Guarded([&] { changed(on); });
    });
    return action;
}

bool TPlusButton::Option(const std::string& key) const {
    for (QAction* a : menu_->actions())
        if (a->isCheckable() && a->data().toString() == Key(key)) return a->isChecked();
    return false;
}

}  // namespace vx::ui
