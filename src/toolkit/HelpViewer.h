// The help viewer: the program's French help pages (compiled into the
// resources under :/help) in a window of their own.
#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace vx::ui {

class THelpViewer : public QWidget {
    Q_OBJECT
public:
    explicit THelpViewer(QWidget* owner);

    // The index of the help file.
    void ShowIndex();
    // The page of a help context (0: the main window's page).
    void ShowContext(int context);
    // Closes the viewer's window.
    void CloseAll();

    // The page a help context shows.
    static QString PageForContext(int context);
    QString CurrentPage() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowPage(const QString& page);
    QTextBrowser* browser_;
    QWidget* owner_;
};

}  // namespace vx::ui
