// What the program offers beyond its windows' own buttons and clicks, in one
// place per window: a small "Plus" icon opening a menu of these commands and
// options, and the program's own settings file that remembers the options
// chosen there (and nothing the windows themselves keep).
#pragma once

#include <QKeySequence>
#include <QMenu>
#include <QString>
#include <functional>
#include <string>

#include "toolkit/Controls.h"

namespace vx::ui {

// The settings file: $XDG_CONFIG_HOME/veloximag/veloximag.ini, or
// ~/.config/veloximag/veloximag.ini when XDG_CONFIG_HOME is unset or not
// absolute. Keys are "window/name". A value that is missing or unreadable
// gives the fallback; a file that cannot be written loses the choice
// silently (the program works as before).
class TAdditionSettings {
public:
    static std::string FilePath();
    static bool Bool(const std::string& key, bool fallback);
    static void SetBool(const std::string& key, bool value);
    static int Int(const std::string& key, int fallback);
    static void SetInt(const std::string& key, int value);
};

// The "Plus" icon: a 20 x 20 picture button whose hint is shown, opening its
// menu under itself. A window adds its entries with one call each:
//
//   Plus->AddCommand("Enregistrer sous une taille maximale...",
//                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { SaveMaxSizeClick(); });
//   Plus->AddOption("batch/allFormats", "Convertir aussi les autres formats lisibles", false);
//
// A command's keys are only shown in the menu: the window keeps its own
// shortcut for them, which works whether or not the menu exists.
class TPlusButton : public TImage {
    Q_OBJECT
public:
    TPlusButton(QWidget* parent, const QPoint& at);

    static constexpr int Size = 20;
    static const char* const HintText;  // " Plus "

    QMenu* Menu() const { return menu_; }

    // An entry that runs handler; errors go to the error box.
    QAction* AddCommand(const QString& text, const QKeySequence& keys, std::function<void()> handler);
    // A check entry remembered under key in the settings file, checked at
    // first when the file holds nothing for it; changed runs after every
    // change with the new state.
    QAction* AddOption(const std::string& key, const QString& text, bool byDefault,
                       std::function<void(bool)> changed = {});
    // The state of an option entry (its menu entry; false for an unknown key).
    bool Option(const std::string& key) const;
    void AddSeparator() { menu_->addSeparator(); }

    // Opens the menu under the icon, as a click does.
    void Popup();

private:
    QMenu* menu_;
};

}  // namespace vx::ui
