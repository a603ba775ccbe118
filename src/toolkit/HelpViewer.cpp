#include "toolkit/HelpViewer.h"

#include <QHBoxLayout>
#include <QScreen>
#include <QKeyEvent>
#include <algorithm>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "toolkit/Application.h"

namespace vx::ui {

THelpViewer::THelpViewer(QWidget* owner) : QWidget(owner, Qt::Window), owner_(owner) {
    InitResources();
    setWindowTitle(QStringLiteral("Aide de %1").arg(QString::fromStdString(ApplicationTitle())));
    resize(620, 560);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* contents = new QPushButton(QStringLiteral("&Sommaire"), this);
    auto* index = new QPushButton(QStringLiteral("&Index"), this);
    auto* back = new QPushButton(QStringLiteral("&Précédent"), this);
    auto* forward = new QPushButton(QStringLiteral("Sui&vant"), this);
    auto* close = new QPushButton(QStringLiteral("&Fermer"), this);
    for (QPushButton* b : {contents, index, back, forward}) bar->addWidget(b);
    bar->addStretch(1);
    bar->addWidget(close);
    browser_ = new QTextBrowser(this);
    browser_->setSearchPaths({QStringLiteral(":/help")});
    browser_->setOpenExternalLinks(true);
    layout->addLayout(bar);
    layout->addWidget(browser_, 1);
    connect(contents, &QPushButton::clicked, this, [this] { ShowPage(QStringLiteral("sommaire.html")); });
    connect(index, &QPushButton::clicked, this, [this] { ShowIndex(); });
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // The browser's history signals switch these two buttons on and off, so they follow links
    // clicked in a page as well as the buttons.
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QWidget::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QWidget::setEnabled);
}

QString THelpViewer::PageForContext(int context) {
    switch (context) {
        // Every context, 0 included, leads to the main window's page.
        default: return QStringLiteral("fenetre-principale.html");
    }
}

void THelpViewer::ShowPage(const QString& page) {
    browser_->setSource(QUrl(QStringLiteral("qrc:/help/") + page));
    // A viewer already on screen is not moved, so it stays where the user put it while pages
    // change.
    if (!isVisible()) {
        // Beside the main window when there is room, else over its right
        // part; always on the screen.
        if (owner_ && owner_->screen()) {
            const QRect area = owner_->screen()->availableGeometry();
            const QRect o = owner_->frameGeometry();
            QPoint pos(o.right() + 8, o.top() + 30);
            // With an area ending at 1919 and a viewer 620 wide, a start at 1508 would end past
            // the edge, so x becomes 1919 - 620 - 8 = 1291.
            if (pos.x() + width() > area.right()) pos.setX(area.right() - width() - 8);
            if (pos.y() + height() > area.bottom()) pos.setY(area.bottom() - height() - 8);
            // The left and top limits come last and win, so a viewer larger than the area keeps
            // its upper left corner visible.
            move(QPoint(std::max(area.left(), pos.x()), std::max(area.top(), pos.y())));
        }
        show();
    }
    raise();
    activateWindow();
}

void THelpViewer::keyPressEvent(QKeyEvent* event) {
    // Escape closes the help (the page and the buttons leave it to the window).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void THelpViewer::ShowIndex() { ShowPage(QStringLiteral("index.html")); }

void THelpViewer::ShowContext(int context) { ShowPage(PageForContext(context)); }

// Closing only hides the widget, since the constructor does not ask for deletion on close;
// ShowPage can show it again.
void THelpViewer::CloseAll() { close(); }

QString THelpViewer::CurrentPage() const { return browser_->source().fileName(); }

}  // namespace vx::ui
